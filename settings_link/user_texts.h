#pragma once

#include "protocol.h"
#include "version.h"

#include <QLatin1String>
#include <QString>
#include <array>

namespace brenhollow {

/// @brief Every text the user sees, the window's and the port's, in one place.
namespace texts {

// The window
inline constexpr QLatin1String kCaption("Varnolt - Brenhollow");
inline constexpr QLatin1String kFileMenu("&File");
inline constexpr QLatin1String kPortSetup("&Port Setup");
inline constexpr QLatin1String kExit("E&xit");
inline constexpr QLatin1String kConnect("&CONNECT");
inline constexpr QLatin1String kDisconnect("&DISCONNECT");
inline constexpr QLatin1String kPortList("Comm Port");
inline constexpr QLatin1String kUnitAddress("Unit Address");
inline constexpr QLatin1String kBusBaudRate("Bus Baud Rate");
inline constexpr QLatin1String kRead("Read");
inline constexpr QLatin1String kWrite("Write");
// Both status panels begin with a blank.
inline constexpr QLatin1String kVersion(" Version " BRENHOLLOW_VERSION);
inline constexpr QLatin1String kReleaseDate(" Release Date: 2008/06/26");
/// The rate list's entries, in rate index order (the rate code is the index + 1).
inline constexpr std::array<QLatin1String, kBusRates.size()> kRates{
    QLatin1String("1200bps"), QLatin1String("2400bps"),  QLatin1String("4800bps"),
    QLatin1String("9600bps"), QLatin1String("19200bps"), QLatin1String("38400bps")};

// The port list's tooltips
inline constexpr QLatin1String kDescription("Description");
inline constexpr QLatin1String kManufacturer("Manufacturer");
inline constexpr QLatin1String kSerialNumber("Serial number");
inline constexpr QLatin1String kVendorId("Vendor ID");
inline constexpr QLatin1String kProductId("Product ID");
inline constexpr QLatin1String kNothingKnown("The system knows nothing more of this port.");

// Message boxes
inline constexpr QLatin1String kErrorCaption("Error");
inline constexpr QLatin1String kInformationCaption("Information");
inline constexpr QLatin1String kOk("OK");
inline constexpr QLatin1String kConnectFirst("Click on CONNECT first!");
inline constexpr QLatin1String kSettingsDownloaded("Settings Downloaded.");
inline constexpr QLatin1String kUnexpectedError("Unexpected error");

// Port failures; each is shown with its system error number
inline constexpr QLatin1String kUnableToOpen("Unable to open com port");
inline constexpr QLatin1String kWriteFailed("WriteFile function failed");
inline constexpr QLatin1String kPurgeFailed("Unable to discard com port data");
inline constexpr QLatin1String kPortLost("The com port was lost");

/// @brief @p text followed by " (win error code: N)".
[[nodiscard]] QString withErrorCode(QLatin1String text, int errorNumber);

/// @brief The box shown when the port cannot be opened or closed; its lines end in a carriage
/// return.
[[nodiscard]] QString cannotOpenPort(const QString& portName);

} // namespace texts
} // namespace brenhollow
