#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenhollow {

/// @brief Reads a report payload (or the address box's text) as a signed 32-bit integer.
///
/// Leading blanks (0x20 only), then "+"/"-" and decimal digits, or a hexadecimal number after
/// "$", "x", "X" or "0x" (no sign, at most eight significant digits, the bit pattern taken as
/// it is), or plain decimal digits. Nothing may follow. Empty when the text is not a number.
[[nodiscard]] std::optional<std::int32_t> payloadToNumber(std::string_view text);

} // namespace brenhollow
