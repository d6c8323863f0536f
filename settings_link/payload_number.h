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
[[nodiscard]] inline std::optional<std::int32_t> payloadToNumber(std::string_view text);

namespace detail {
[[nodiscard]] std::optional<std::int32_t> readNumber(std::string_view text);
} // namespace detail

std::optional<std::int32_t> payloadToNumber(std::string_view text)
{
    // Nearly every report's payload is three decimal digits. Inline, so that the result stays
    // in registers on this path.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() == 3 && digit(text[0]) && digit(text[1]) && digit(text[2]))
        return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    return detail::readNumber(text);
}

} // namespace brenhollow
