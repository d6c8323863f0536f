/*
 * Turns text into a signed 32-bit number, or into nothing when characters are left over.
 * readNumber skips leading blanks and picks the base from the prefix, then hands the rest to
 * readHex or readDecimal. Both parse with from_chars and accept only a full match, so "12a" fails
 * as decimal.
 */
#include "payload_number.h"

#include <bit>
#include <charconv>
#include <system_error>

namespace brenhollow {
namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::optional<std::int32_t> readHex(std::string_view digits)
{
    const auto significant = digits.find_first_not_of('0');
    if (digits.empty())
        return std::nullopt;
    if (significant == std::string_view::npos)
        return 0;
    digits.remove_prefix(significant);
    // Counted after the leading zeros are gone, so "$0000000010" still reads as 16; eight digits
    // fill the 32 bits exactly.
    if (digits.size() > 8)
        return std::nullopt;
    std::uint32_t pattern = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, pattern, 16);
    if (ec != std::errc{} || ptr != end)
        return std::nullopt;
    // The bits are kept, not range-checked: "$FFFFFFFF" gives -1.
    return std::bit_cast<std::int32_t>(pattern);
}

// from_chars takes a leading "-" but not "+", and checks the int32 range for us.
std::optional<std::int32_t> readDecimal(std::string_view signedDigits)
{
    if (signedDigits.empty())
        return std::nullopt;
    std::string_view digits = signedDigits;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        signedDigits.remove_prefix(1);
    } else if (digits.front() == '-') {
        digits.remove_prefix(1);
    }
    // Stops "+-5": once the plus is cut, from_chars alone would take the minus and return -5.
    if (digits.empty() || !isDecimalDigit(digits.front()))
        return std::nullopt;
    std::int32_t value = 0;
    const auto* end = signedDigits.data() + signedDigits.size();
    const auto [ptr, ec] = std::from_chars(signedDigits.data(), end, value, 10);
    if (ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int32_t> detail::readNumber(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);

    if (text.front() == '$' || text.front() == 'x' || text.front() == 'X')
        return readHex(text.substr(1));
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x')
        return readHex(text.substr(2));
    return readDecimal(text);
}

} // namespace brenhollow
