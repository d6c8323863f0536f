#include "message_boxes.h"
#include "program_title.h"
#include "row_name.h"

#include <gtest/gtest.h>

namespace brenhollow {
namespace {

struct TextCase
{
    const char* name;
    const char* input;
    const char* output;
};

class FinalPeriod : public testing::TestWithParam<TextCase>
{
};

TEST_P(FinalPeriod, AddedOnlyAfterCharactersAbovePeriod)
{
    EXPECT_EQ(withFinalPeriod(QString::fromLatin1(GetParam().input)),
              QString::fromLatin1(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FinalPeriod,
    testing::Values(TextCase{"empty", "", ""},
                    TextCase{"letter", "Input/output error", "Input/output error."},
                    TextCase{"error_code", "WriteFile function failed (win error code: 5)",
                             "WriteFile function failed (win error code: 5)"},
                    TextCase{"bang", "Click on CONNECT first!", "Click on CONNECT first!"},
                    TextCase{"period", "Done.", "Done."}, TextCase{"minus_below", "a-", "a-"},
                    TextCase{"slash_above", "a/", "a/."},
                    TextCase{"digit_above", "code 5", "code 5."}),
    test::RowName{});

class ProgramTitle : public testing::TestWithParam<TextCase>
{
};

TEST_P(ProgramTitle, FromExecutableName)
{
    EXPECT_EQ(programTitle(QString::fromLatin1(GetParam().input)),
              QString::fromLatin1(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramTitle,
                         testing::Values(TextCase{"linux", "/usr/bin/brenhollow", "brenhollow"},
                                         TextCase{"windows_upper", "C:/Tools/BRENHOLLOW.EXE",
                                                  "Brenhollow"},
                                         TextCase{"first_dot_cuts", "/opt/Bren.Hollow.bin", "Bren"},
                                         TextCase{"bare", "TOOL", "Tool"}),
                         test::RowName{});

TEST(BoxLines, EveryCarriageReturnStartsALine)
{
    EXPECT_EQ(boxLines(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
}

} // namespace
} // namespace brenhollow
