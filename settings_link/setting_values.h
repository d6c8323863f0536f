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

/// @brief The rate index (0 to 5) of a bus rate typed as "9600" or "9600bps".
[[nodiscard]] std::optional<int> parseRate(QStringView text);

/// @brief 1200 for index 0 ... 38400 for index 5; 0 for anything else.
[[nodiscard]] int bitRate(int rateIndex);

/// @brief The rate list's entry, "9600bps"; empty for an index outside the list.
[[nodiscard]] QString rateName(int rateIndex);

} // namespace setting_values
} // namespace brenhollow
