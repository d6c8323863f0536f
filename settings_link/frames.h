#pragma once

#include "protocol.h"

#include <string>
#include <string_view>

namespace brenhollow {

/// @brief Decimal, at least three digits with leading zeros, "-" in front, never cut.
[[nodiscard]] std::string numberField(int value);

/// @brief "@" + address field + "}" + rate code field (rate index + 1).
[[nodiscard]] std::string buildWriteFrame(int address, BusRate rate);

} // namespace brenhollow
