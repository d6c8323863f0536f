/*
 * Checks payloadToNumber, which turns a payload's text into an optional 32-bit signed number. One
 * table pairs texts with their expected values, the other lists texts that must give an empty
 * result, and a separate test covers a NUL inside the text.
 */
#include "payload_number.h"
#include "row_name.h"

#include <gtest/gtest.h>

namespace brenhollow {
namespace {

struct NumberCase
{
    const char* name;
    const char* text;
    std::int32_t value;
};

class PayloadNumber : public testing::TestWithParam<NumberCase>
{
};

TEST_P(PayloadNumber, Reads)
{
    // An empty optional never equals a plain number, so a refused text fails here too.
    EXPECT_EQ(payloadToNumber(GetParam().text), GetParam().value);
}

// Hex digits fill the 32 bits as a pattern, so "$FFFFFFFF" is -1. INT_MIN is written as a
// subtraction because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Good, PayloadNumber,
    testing::Values(NumberCase{"leading_zeros", "005", 5}, NumberCase{"leading_blank", " 12", 12},
                    NumberCase{"minus", "-12", -12}, NumberCase{"plus", "+12", 12},
                    NumberCase{"dollar_hex", "$1F", 31}, NumberCase{"zero_x", "0x1", 1},
                    NumberCase{"x_upper_digits", "xAb", 171}, NumberCase{"big_x", "X10", 16},
                    NumberCase{"rate_hex", "0x3", 3}, NumberCase{"zero", "000", 0},
                    NumberCase{"minus_zero", "-0", 0},
                    NumberCase{"int_max", "2147483647", 2147483647},
                    NumberCase{"int_min", "-2147483648", -2147483647 - 1},
                    NumberCase{"eight_hex_digits_wrap", "$FFFFFFFF", -1},
                    NumberCase{"hex_leading_zeros_not_counted", "$000000001", 1},
                    NumberCase{"hex_zeros", "$000", 0}),
    test::RowName{});

struct BadCase
{
    const char* name;
    const char* text;
};

class NotANumber : public testing::TestWithParam<BadCase>
{
};

TEST_P(NotANumber, IsRefused)
{
    EXPECT_FALSE(payloadToNumber(GetParam().text).has_value());
}

// Near misses of the accepted forms: "$100000000" has nine digits that count, a sign goes with
// decimal digits only, and blanks may lead but not trail.
INSTANTIATE_TEST_SUITE_P(
    Bad, NotANumber,
    testing::Values(BadCase{"trailing_blank", "12 "}, BadCase{"letters", "abc"},
                    BadCase{"decimal_point", "1.5"}, BadCase{"split_packet", "0@0"},
                    BadCase{"empty", ""}, BadCase{"blanks_only", "   "}, BadCase{"sign_only", "-"},
                    BadCase{"plus_only", "+"}, BadCase{"sign_then_blank", "- 1"},
                    BadCase{"double_sign", "--1"}, BadCase{"prefix_only", "$"},
                    BadCase{"zero_x_only", "0x"}, BadCase{"signed_hex", "-$1"},
                    BadCase{"zero_big_x", "0X1"}, BadCase{"tab", "\t12"},
                    BadCase{"nine_hex_digits", "$100000000"},
                    BadCase{"above_int_max", "2147483648"}, BadCase{"below_int_min", "-2147483649"},
                    BadCase{"bad_hex_digit", "$1G"}),
    test::RowName{});

TEST(PayloadNumberBytes, EmbeddedNulIsNotANumber)
{
    // The length 3 is given because a view made from the bare literal would end at the NUL and
    // read as "1"; the split keeps "2" out of the octal escape.
    EXPECT_FALSE(payloadToNumber(std::string_view("1\0"
                                                  "2",
                                                  3))
                     .has_value());
}

} // namespace
} // namespace brenhollow
