// payloadToNumber against an oracle written from the rules alone.
#include "payload_number.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// Gives -1 for anything but a hex digit, which the caller takes as a refusal.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only leading spaces are skipped; one anywhere later refuses the whole text, as does a sign
// before a hex prefix.
std::optional<std::int32_t> oracle(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i == s.size())
        return std::nullopt;
    bool hex = false;
    // After a "0" only a small "x" makes a prefix: "0X1F" goes on as decimal and is refused at its
    // "X".
    if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
        hex = true;
        i += 1;
    } else if (s[i] == '0' && i + 1 < s.size() && s[i + 1] == 'x') {
        hex = true;
        i += 2;
    }
    if (hex) {
        if (i == s.size())
            return std::nullopt;
        std::uint64_t value = 0;
        int significant = 0;
        for (; i < s.size(); ++i) {
            const int d = hexDigit(s[i]);
            if (d < 0)
                return std::nullopt;
            // Leading zeros don't count towards the eight digits, so "$000000001" is 1, while
            // value stays within 32 bits.
            if (value != 0 || d != 0)
                ++significant;
            if (significant > 8)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(d);
        }
        // The bits are kept and the sign follows from them: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        value = value * 10 + (s[i] - '0');
        // Checked at each digit, so value cannot overflow however long the text; 2147483648 itself
        // passes, for "-2147483648" needs it.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Without a minus, 2147483648 is refused here.
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Optionals are compared: both sides must refuse, or both give the same number.
    if (brenhollow::payloadToNumber(text) != oracle(text))
        std::abort();
    return 0;
}
