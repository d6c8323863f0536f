#pragma once

#include "protocol.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace brenhollow {

/// @brief The device's two settings as users type and read them outside the window.
namespace setting_values {

inline constexpr int kRateCount = brenhollow::kRateCount;

/// @brief A unit address typed as plain decimal digits, 0 to 255.
[[nodiscard]] std::optional<int> parseAddress(QStringView text);

/// @brief A bus rate typed as "9600" or "9600bps".
[[nodiscard]] std::optional<BusRate> parseRate(QStringView text);

/// @brief The rate list's entry, "9600bps"; empty for an index outside the list.
[[nodiscard]] QString rateName(BusRate rate);

} // namespace setting_values
} // namespace brenhollow
