/*
 * Checks the texts the programs show or print, and the options answered before Qt starts. Most
 * tests call one text function per table row and compare the whole result, so a changed space or
 * line break fails. The others start the built programs as child processes and compare their exit
 * code and standard output, which also covers the way from main() to the printed text.
 */
#include "message_boxes.h"
#include "port_listing.h"
#include "program_options.h"
#include "program_title.h"
#include "row_name.h"
#include "test_programs.h"
#include "version.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <vector>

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

// The last character alone decides, by its code: a period is added only when that code is greater
// than the period's own. Minus comes just before the period and slash just after it, so those two
// rows hold the boundary. The closing bracket and the exclamation mark lie below it too.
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

// The directory goes, and so does everything from the first dot. In these rows the first letter
// keeps its case and the rest come out lower: TOOL gives Tool, while brenhollow gets no capital.
INSTANTIATE_TEST_SUITE_P(Paths, ProgramTitle,
                         testing::Values(TextCase{"linux", "/usr/bin/brenhollow", "brenhollow"},
                                         TextCase{"windows_upper", "C:/Tools/BRENHOLLOW.EXE",
                                                  "Brenhollow"},
                                         TextCase{"first_dot_cuts", "/opt/Bren.Hollow.bin", "Bren"},
                                         TextCase{"bare", "TOOL", "Tool"}),
                         test::RowName{});

// A carriage return with a line feed after it counts as one break, so no empty line appears
// between b and c.
TEST(BoxLines, EveryCarriageReturnStartsALine)
{
    EXPECT_EQ(boxLines(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
}

struct OptionsCase
{
    const char* name;
    std::vector<const char*> arguments;
    EarlyRequest request;
};

class EarlyOptions : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(EarlyOptions, AreTakenBeforeQt)
{
    // The program name takes index 0, as in main(). No null pointer ends this array, so the count
    // alone tells where it stops.
    std::vector<const char*> argv{"brenhollow"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(earlyRequest(static_cast<int>(argv.size()), argv.data()), GetParam().request);
}

// Help wins even when --version comes first, so the search cannot stop at the first match. It
// passes over options meant for Qt, ends at a bare --, and matches whole words only: -h is help,
// -help is not.
INSTANTIATE_TEST_SUITE_P(
    Lines, EarlyOptions,
    testing::Values(
        OptionsCase{"none", {}, EarlyRequest::None},
        OptionsCase{"qt_options", {"-platform", "offscreen"}, EarlyRequest::None},
        OptionsCase{"version", {"--version"}, EarlyRequest::Version},
        OptionsCase{"help", {"--help"}, EarlyRequest::Help},
        OptionsCase{"short_help", {"-h"}, EarlyRequest::Help},
        OptionsCase{"after_qt_options", {"-style", "fusion", "--version"}, EarlyRequest::Version},
        OptionsCase{"help_wins", {"--version", "--help"}, EarlyRequest::Help},
        OptionsCase{"after_end_of_options", {"--", "--help"}, EarlyRequest::None},
        OptionsCase{"lookalike", {"--versions", "-help"}, EarlyRequest::None}),
    test::RowName{});

// The program itself, with no display of any kind: it prints and ends, no window.
class WithoutDisplay : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(WithoutDisplay, PrintsAndEndsWithZero)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: a platform chosen for the test run, such as offscreen, would
    // let a GUI application start with no display and hide the mistake.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    QStringList arguments;
    for (const char* argument : GetParam().arguments)
        arguments << QString::fromLatin1(argument);
    process.start(QStringLiteral(BRENHOLLOW_EXE), arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The streamed part runs only when the check fails, so after a success the error output is
    // still unread for the last check below.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Rows of this suite must ask for Version or Help; any other request would be compared with
    // the help text.
    const QByteArray expected =
        GetParam().request == EarlyRequest::Version ? versionText() : helpText();
    EXPECT_EQ(process.readAllStandardOutput(), expected);
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, WithoutDisplay,
    testing::Values(OptionsCase{"version", {"--version"}, EarlyRequest::Version},
                    OptionsCase{"help", {"--help"}, EarlyRequest::Help}),
    test::RowName{});

// The three programs say one version, each under its own name, and it is the release's.
TEST(Version, OneSourceForEveryProgram)
{
    const std::vector<std::pair<const char*, QByteArray>> programs{
        {BRENHOLLOW_EXE, "brenhollow"},
        {BRENHOLLOW_CLI, "brenhollow-cli"},
        {BRENHOLLOW_SIM, "brenhollow-sim"}};
    for (const auto& [program, name] : programs) {
        QProcess process;
        process.start(QString::fromLatin1(program), {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        // The literals around BRENHOLLOW_VERSION join at compile time, so it must be a string
        // literal itself. The newline is part of the match.
        EXPECT_EQ(process.readAllStandardOutput(), name + " " BRENHOLLOW_VERSION "\n") << program;
    }
}

// The port list's tooltip: what the system knows, or that it knows nothing more.
struct DetailsCase
{
    const char* name;
    SerialPortEntry entry;
    // Empty means the system gave no ID, and the tooltip then has no line for it.
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    const char* tooltip;
};

class PortDetails : public testing::TestWithParam<DetailsCase>
{
};

TEST_P(PortDetails, TooltipSaysWhatIsKnown)
{
    EXPECT_EQ(portDetails(GetParam().entry, GetParam().vendorId, GetParam().productId),
              QString::fromUtf8(GetParam().tooltip));
}

SerialPortEntry described(const char* description, const char* maker, const char* serial)
{
    SerialPortEntry entry;
    entry.description = QString::fromUtf8(description);
    entry.manufacturer = QString::fromUtf8(maker);
    entry.serialNumber = QString::fromUtf8(serial);
    return entry;
}

// Empty fields leave no line, and the lines are joined without a trailing break. IDs are
// lower-case hexadecimal padded to four digits, so 0x0403 shows as 0403. The sentence for an
// unknown port appears only when texts and IDs are all missing; IDs alone are enough to replace
// it.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortDetails,
    testing::Values(DetailsCase{"nothing_known", described("", "", ""), std::nullopt, std::nullopt,
                                "The system knows nothing more of this port."},
                    DetailsCase{"description_only", described("16550A", "", ""), std::nullopt,
                                std::nullopt, "Description: 16550A"},
                    DetailsCase{"usb_adapter", described("FT232R USB UART", "FTDI", "A10K5V2Q"),
                                0x0403, 0x6001,
                                "Description: FT232R USB UART\nManufacturer: FTDI\nSerial number: "
                                "A10K5V2Q\nVendor ID: 0403\nProduct ID: 6001"},
                    DetailsCase{"ids_only", described("", "", ""), 0x1a86, 0x7523,
                                "Vendor ID: 1a86\nProduct ID: 7523"}),
    test::RowName{});

} // namespace
} // namespace brenhollow
