#pragma once

#include "version.h"

#include <QLatin1String>

namespace brenhollow::texts {

// The window's own texts; those it shares with the companion are in user_texts.h.
inline constexpr QLatin1String kCaption("Varnolt - Brenhollow");
inline constexpr QLatin1String kFileMenu("&File");
inline constexpr QLatin1String kPortSetup("&Port Setup");
inline constexpr QLatin1String kExit("E&xit");
inline constexpr QLatin1String kPortList("Comm Port");
inline constexpr QLatin1String kUnitAddress("Unit Address");
inline constexpr QLatin1String kBusBaudRate("Bus Baud Rate");
inline constexpr QLatin1String kRead("Read");
inline constexpr QLatin1String kWrite("Write");
// Both status panels begin with a blank.
inline constexpr QLatin1String kVersion(" Version " BRENHOLLOW_VERSION);
inline constexpr QLatin1String kReleaseDate(" Release Date: " BRENHOLLOW_RELEASE_DATE);
inline constexpr QLatin1String kErrorCaption("Error");
inline constexpr QLatin1String kInformationCaption("Information");
inline constexpr QLatin1String kOk("OK");
inline constexpr QLatin1String kUnexpectedError("Unexpected error");

} // namespace brenhollow::texts
