#pragma once

#include "protocol.h"

#include <QLatin1String>
#include <QString>
#include <array>

namespace brenhollow {

/// @brief The texts of the conversation with the device and of the port's failures, which the
/// window and the companion both show. The window's own are in window_texts.h.
namespace texts {

// The connect button, which the controller turns
inline constexpr QLatin1String kConnect("&CONNECT");
inline constexpr QLatin1String kDisconnect("&DISCONNECT");
/// The rate list's entries, in rate index order (the rate code is the index + 1).
inline constexpr std::array<QLatin1String, kBusRates.size()> kRates{
    QLatin1String("1200bps"), QLatin1String("2400bps"),  QLatin1String("4800bps"),
    QLatin1String("9600bps"), QLatin1String("19200bps"), QLatin1String("38400bps")};

// The controller's message boxes
inline constexpr QLatin1String kConnectFirst("Click on CONNECT first!");
inline constexpr QLatin1String kSettingsDownloaded("Settings Downloaded.");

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
