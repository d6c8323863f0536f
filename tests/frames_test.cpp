/*
 * Pins the exact text of a number field and of the write frame, which puts an address after "@"
 * and a rate code after "}", by comparing rows of inputs with literal strings.
 */
#include "frames.h"
#include "row_name.h"

#include <climits>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

struct FieldCase
{
    const char* name;
    int value;
    const char* field;
};

class NumberField : public testing::TestWithParam<FieldCase>
{
};

TEST_P(NumberField, PadsToThreeDigitsAndNeverCuts)
{
    EXPECT_EQ(numberField(GetParam().value), GetParam().field);
}

// Three digits are a minimum and the sign is not counted among them, so -1 gives "-001". INT_MIN
// has a magnitude that does not fit in an int: negating it as an int would overflow.
INSTANTIATE_TEST_SUITE_P(Values, NumberField,
                         testing::Values(FieldCase{"zero", 0, "000"}, FieldCase{"seven", 7, "007"},
                                         FieldCase{"top", 255, "255"},
                                         FieldCase{"four_digits", 1000, "1000"},
                                         FieldCase{"minus_one", -1, "-001"},
                                         FieldCase{"int_min", INT_MIN, "-2147483648"}),
                         test::RowName{});

struct FrameCase
{
    const char* name;
    int address;
    int rateIndex;
    const char* frame;
};

class WriteFrame : public testing::TestWithParam<FrameCase>
{
};

TEST_P(WriteFrame, IsAddressThenRateCode)
{
    EXPECT_EQ(buildWriteFrame(GetParam().address, BusRate::ofIndex(GetParam().rateIndex)),
              GetParam().frame);
}

// The code is the index plus one: index 3 gives 004, and -1, nothing selected, gives 000.
INSTANTIATE_TEST_SUITE_P(Frames, WriteFrame,
                         testing::Values(FrameCase{"lowest", 0, 0, "@000}001"},
                                         FrameCase{"example", 7, 3, "@007}004"},
                                         FrameCase{"highest", 255, 5, "@255}006"},
                                         FrameCase{"nothing_selected", 5, -1, "@005}000"}),
                         test::RowName{});

} // namespace
} // namespace brenhollow
