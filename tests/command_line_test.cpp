/*
 * Checks how typed text becomes requests: single settings, whole command lines and CSV plans go
 * in, and either typed values or a usage error with its wording come out. The tests are mostly
 * tables of rows fed to setting_values, cli::parseCommandLine or cli::parsePlan. The last two
 * return a variant, so a test first asserts which alternative it holds and only then reads it.
 * Expected rates are written as indexes into the rate list, where 0 is 1200, 3 is 9600 and 5 is
 * 38400. Two further tests hold the help text, the man page and the shell completion to a fixed
 * layout or to the option table.
 */
#include "bad_command_lines.h"
#include "command_line.h"
#include "row_name.h"
#include "setting_values.h"
#include "test_programs.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <variant>
#include <vector>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::BadLine;
using test::kBadLines;

// A device of a write, its rate by the rate list's index.
cli::Target writeTo(const char* port, int address, int rateIndex)
{
    // The address goes in unchecked, so a row must itself give one from 0 to 255. Rate index 3
    // stands for 9600 and index 5 for 38400, as the table of typed rates below shows.
    return {QString::fromUtf8(port), cli::WriteRequest{address, BusRate::ofIndex(rateIndex)}};
}

// What a command line asks for, and what is wrong with one.
// The settings as people type them on a command line or in a plan: plain decimal only.
struct SettingText
{
    const char* text;
    // Empty where the address parser must refuse the text. Each text goes through both parsers, so
    // "1200" is also a refused address and "255" a refused rate.
    std::optional<int> address;
    std::optional<int> rateIndex;
};

TEST(SettingValues, AddressesAndRatesAsTyped)
{
    // The rows sit on the edges of what is accepted. 255 is the last address and 256 the first
    // refused; "007" passes as 7 but "000007" does not, so leading zeros are allowed only up to
    // some length. A sign, a space on either side or a hexadecimal prefix is refused rather than
    // skipped. The "bps" ending is optional and its case is free, but it needs digits before it.
    // "096OO" ends in two letters O, and 115200 is a number outside the rate list.
    const std::vector<SettingText> rows{{"0", 0, std::nullopt},
                                        {"255", 255, std::nullopt},
                                        {"007", 7, std::nullopt},
                                        {"256", std::nullopt, std::nullopt},
                                        {"-1", std::nullopt, std::nullopt},
                                        {"+5", std::nullopt, std::nullopt},
                                        {" 5", std::nullopt, std::nullopt},
                                        {"5 ", std::nullopt, std::nullopt},
                                        {"0x1F", std::nullopt, std::nullopt},
                                        {"", std::nullopt, std::nullopt},
                                        {"000007", std::nullopt, std::nullopt},
                                        {"1200", std::nullopt, 0},
                                        {"9600", std::nullopt, 3},
                                        {"9600bps", std::nullopt, 3},
                                        {"38400bps", std::nullopt, 5},
                                        {"19200BPS", std::nullopt, 4},
                                        {"2400Bps", std::nullopt, 1},
                                        {"9601", std::nullopt, std::nullopt},
                                        {"bps", std::nullopt, std::nullopt},
                                        {"096OO", std::nullopt, std::nullopt},
                                        {"115200", std::nullopt, std::nullopt}};
    for (const SettingText& row : rows) {
        const QString text = QString::fromLatin1(row.text);
        EXPECT_EQ(setting_values::parseAddress(text), row.address) << '"' << row.text << '"';
        const auto rate = setting_values::parseRate(text);
        // The parsed rate is reduced to its index so that it can be compared with the row. A
        // refused rate becomes an empty optional, so "refused" and "accepted as another rate" both
        // fail where a certain index was expected.
        EXPECT_EQ(rate ? std::optional(rate->index()) : std::nullopt, row.rateIndex)
            << '"' << row.text << '"';
    }
}

struct GoodLine
{
    const char* name;
    QStringList arguments;
    cli::Mode mode;
    QList<cli::Target> targets;
    // Rows write this in seconds or milliseconds and the type converts it: 3s is held as 3000.
    // Modes that wait for no device expect 0.
    std::chrono::milliseconds timeout;
    // Stays empty in rows that give no --plan. Being last and having a default, it can be left out
    // of a row.
    const char* planFile = "";
};

// Holds no state. It ties the TEST_P body to the rows instantiated under the same name, one test
// for each row.
class ParsesCommandLine : public testing::TestWithParam<GoodLine>
{
};

TEST_P(ParsesCommandLine, AsWritten)
{
    // The parser is given the program's name first, as in a process's argument list, so the rows
    // hold only what follows it.
    const auto parsed = cli::parseCommandLine(QStringList{"brenhollow-cli"} + GetParam().arguments);
    // This must stay an ASSERT: the reads below would throw on a variant holding a UsageError. The
    // message is evaluated only on failure, when the error is there to be read.
    ASSERT_TRUE(std::holds_alternative<cli::Invocation>(parsed))
        << std::get<cli::UsageError>(parsed).problem.toStdString();
    const auto& invocation = std::get<cli::Invocation>(parsed);
    EXPECT_EQ(invocation.mode, GetParam().mode);
    // The lists are compared whole and in order, so a missing, extra or swapped port fails as well
    // as a wrong address or rate.
    EXPECT_EQ(invocation.targets, GetParam().targets);
    EXPECT_EQ(invocation.timeout, GetParam().timeout);
    EXPECT_EQ(invocation.planFile, QString::fromUtf8(GetParam().planFile));
}

// The rows fix the defaults too: 3 s for a read and 10 s for a write. With --address both ports of
// "write_bps" get 255, while --address-from counts up in the order of the ports: 253, 254, 255 for
// a, b, c, ending exactly on the highest address. A plan's rows expect no targets, only the plan's
// name, because parsing the command line does not fill in devices from the file. Timeouts may be
// fractions (0.5 gives 500 ms) and may be as long as 86400 s.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParsesCommandLine,
    testing::Values(
        GoodLine{"read_default_timeout",
                 {"read", "ttyUSB0"},
                 cli::Mode::Read,
                 {{"ttyUSB0", std::nullopt}},
                 3s},
        GoodLine{"write_bps",
                 {"write", "a", "b", "--address", "255", "--rate", "38400bps"},
                 cli::Mode::Write,
                 {writeTo("a", 255, 5), writeTo("b", 255, 5)},
                 10s},
        GoodLine{"write_plain_rate",
                 {"write", "/dev/ttyUSB0", "--address=0", "--rate=1200"},
                 cli::Mode::Write,
                 {writeTo("/dev/ttyUSB0", 0, 0)},
                 10s},
        GoodLine{"address_from",
                 {"write", "a", "b", "c", "--address-from", "253", "--rate", "9600"},
                 cli::Mode::Write,
                 {writeTo("a", 253, 3), writeTo("b", 254, 3), writeTo("c", 255, 3)},
                 10s},
        GoodLine{"plan",
                 {"write", "--plan", "bench.csv", "--timeout", "2"},
                 cli::Mode::Write,
                 {},
                 2s,
                 "bench.csv"},
        GoodLine{
            "plan_on_standard_input", {"write", "--plan", "-"}, cli::Mode::Write, {}, 10s, "-"},
        GoodLine{"timeout_fraction",
                 {"read", "x", "--timeout", "0.5"},
                 cli::Mode::Read,
                 {{"x", std::nullopt}},
                 500ms},
        GoodLine{"timeout_a_day",
                 {"read", "x", "--timeout", "86400"},
                 cli::Mode::Read,
                 {{"x", std::nullopt}},
                 86400s},
        GoodLine{"ports", {"ports", "--json"}, cli::Mode::Ports, {}, 0ms},
        GoodLine{"help", {"--help"}, cli::Mode::Help, {}, 0ms},
        GoodLine{"short_help", {"-h"}, cli::Mode::Help, {}, 0ms},
        GoodLine{"version", {"--version"}, cli::Mode::Version, {}, 0ms}),
    test::RowName{});

// The trace's file is optional, so only --trace=FILE names one: "--trace PORT" is a port.
struct TraceLine
{
    const char* name;
    QStringList arguments;
    bool trace;
    // Empty both when there is no trace and when a trace names no file, so it has to be read
    // together with the flag above.
    const char* file;
    bool wall;
    bool wait;
    QStringList ports;
};

TEST(CommandLine, TraceAndWaitAsWritten)
{
    // In "to_standard_error" the word after --trace has to end up among the ports, not as the
    // trace's file. "single_dash" expects -trace=t.log to mean the same as the form with two
    // dashes, not a run of one-letter options.
    const std::vector<TraceLine> rows{
        {"none", {"read", "a"}, false, "", false, false, {"a"}},
        {"to_standard_error", {"read", "--trace", "a"}, true, "", false, false, {"a"}},
        {"to_a_file", {"read", "a", "--trace=t.log"}, true, "t.log", false, false, {"a"}},
        {"single_dash", {"read", "a", "-trace=t.log"}, true, "t.log", false, false, {"a"}},
        {"wall_clock",
         {"write", "a", "--address", "1", "--rate", "1200", "--trace", "--trace-time", "wall"},
         true,
         "",
         true,
         false,
         {"a"}},
        {"wait", {"read", "a", "b", "--wait"}, false, "", false, true, {"a", "b"}},
        // After "--", a port may look like an option.
        {"after_the_end_of_options",
         {"read", "--", "--trace=x"},
         false,
         "",
         false,
         false,
         {"--trace=x"}},
    };
    for (const TraceLine& row : rows) {
        const auto parsed = cli::parseCommandLine(QStringList{"brenhollow-cli"} + row.arguments);
        // The rows share one test, so a row that does not parse ends it and later rows are not
        // tried. The EXPECT checks below let the loop go on, and the row's name in each message
        // tells which one failed.
        ASSERT_TRUE(std::holds_alternative<cli::Invocation>(parsed))
            << row.name << ": " << std::get<cli::UsageError>(parsed).problem.toStdString();
        const auto& invocation = std::get<cli::Invocation>(parsed);
        EXPECT_EQ(invocation.trace, row.trace) << row.name;
        EXPECT_EQ(invocation.traceFile, QString::fromUtf8(row.file)) << row.name;
        EXPECT_EQ(invocation.wallClockTrace, row.wall) << row.name;
        EXPECT_EQ(invocation.wait, row.wait) << row.name;
        // Only the names of the ports are compared here. The address and rate in the "wall_clock"
        // row are there to make a complete write command.
        QStringList ports;
        for (const cli::Target& target : invocation.targets)
            ports << target.port;
        EXPECT_EQ(ports, row.ports) << row.name;
    }
}

// The trace, written from its start, would destroy the journal or the plan under any other
// name of the same file: compared as files, not names, before anything is written.
TEST(CommandLine, ATraceOverTheJournalOrThePlanUnderAnotherNameIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("j.csv"));
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    // Both files must exist before the links are made, since a hard link needs an existing file.
    // Their known content shows at the end whether anything was written over.
    for (const QString& path : {journal, plan}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    namespace fs = std::filesystem;
    const auto name = [&](const char* file) { return dir.filePath(QString::fromLatin1(file)); };
    // Four ways to reach the same files: a hard link, which shares no part of its name with the
    // original and can be matched only by the file's identity, a symbolic link to the file, and a
    // link "here" to the folder itself, through which here/j.csv is j.csv again.
    fs::create_hard_link(journal.toStdString(), name("jh.csv").toStdString());
    fs::create_hard_link(plan.toStdString(), name("ph.csv").toStdString());
    fs::create_symlink(journal.toStdString(), name("js.csv").toStdString());
    fs::create_directory_symlink(dir.path().toStdString(), name("here").toStdString());
    // PORT is used as an ordinary port name. The command line is only parsed, so no such device is
    // needed.
    const QStringList station{"station", "PORT", "--address-from", "1",
                              "--rate",  "9600", "--journal",      journal};
    const QStringList write{"write", "--plan", plan};
    struct Row
    {
        const char* name;
        QStringList arguments;
        QString trace;
        bool refused;
    };
    // The last two rows guard against refusing too much: t.log is not one of the files made above,
    // so the comparison must cope with a path that names no file yet, and a linked folder in the
    // path is no reason to refuse.
    const std::vector<Row> rows{
        {"journal_hard_link", station, name("jh.csv"), true},
        {"journal_symbolic_link", station, name("js.csv"), true},
        {"journal_through_a_linked_folder", station, name("here/j.csv"), true},
        {"plan_hard_link", write, name("ph.csv"), true},
        {"another_file", station, name("t.log"), false},
        {"another_file_in_a_linked_folder", station, name("here/t.log"), false},
    };
    for (const Row& row : rows) {
        // The trace is joined with "=" because a separate word after --trace would be taken as a
        // port.
        const auto parsed = cli::parseCommandLine(QStringList{"brenhollow-cli"} + row.arguments +
                                                  QStringList{"--trace=" + row.trace});
        EXPECT_EQ(std::holds_alternative<cli::UsageError>(parsed), row.refused) << row.name;
        // The reason is checked as well as the refusal. Otherwise a row refused for some other
        // mistake in its arguments would pass unnoticed.
        if (const auto* error = std::get_if<cli::UsageError>(&parsed)) {
            EXPECT_TRUE(error->problem.contains(QStringLiteral("would write over")))
                << row.name << ": " << error->problem.toStdString();
        }
    }
    // Parsing alone must leave both files as they were, including in the rows where it accepts the
    // trace.
    for (const QString& path : {journal, plan}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "kept\n");
    }
}

// What --help shows lines up, fits a terminal and names the program as it is called.
TEST(Help, ColumnsAlignAndNameTheProgram)
{
    const QStringList lines = cli::helpText().split(u'\n');
    qsizetype options = 0;
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
        // Only lines that describe an option or the port are held to the columns; headings and
        // continued descriptions need only fit the width.
        if (!line.startsWith(QStringLiteral("  -")) && !line.startsWith(QStringLiteral("  PORT")))
            continue;
        ++options;
        // The description starts in one column, after at least two spaces.
        EXPECT_EQ(line.indexOf(QRegularExpression(QStringLiteral("\\S"), {}), 22), 22)
            << line.toStdString();
        // Columns count from 0: an option's own text must end by column 19, 20 and 21 are blank,
        // and the description starts at 22. An option too long for that fails here, and so does
        // one whose line has no description.
        EXPECT_EQ(line.mid(20, 2), QStringLiteral("  ")) << line.toStdString();
    }
    // Keeps the loop from passing by matching nothing, for example after a change of the indent.
    EXPECT_GE(options, 10);
    EXPECT_FALSE(cli::helpText().contains(QStringLiteral("--timeout S ")));
}

// The man page and the completion name the options the table declares, each command's as
// the table gives them: an option added to the table and left out of either fails here.
TEST(OptionsTable, TheManPageAndTheCompletionFollowIt)
{
    // EXPECT is used because a gtest ASSERT returns without a value, which a lambda returning text
    // cannot do. A file that does not open gives an empty text, and the comparisons below then
    // fail too.
    const auto read = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        return QString::fromUtf8(file.readAll());
    };
    // Collects the long names, with their dashes, of the options for which the given test holds.
    // The same helper serves the man page, which needs options with help, and each command, which
    // needs options with its bit.
    const auto declared = [](auto wanted) {
        QSet<QString> names;
        for (const cli::OptionSpec& option : cli::options()) {
            if (wanted(option))
                names << QStringLiteral("--") + QLatin1String(option.name);
        }
        return names;
    };

    const QString page = read(BRENHOLLOW_CLI_MAN_PAGE);
    const qsizetype from = page.indexOf(QStringLiteral("\n.SH OPTIONS"));
    // Cuts out one section, from its heading to the next. The search for the end starts one
    // character later, or it would find this same heading again.
    const QString section = page.mid(from, page.indexOf(QStringLiteral("\n.SH "), from + 1) - from);
    QSet<QString> described;
    // Matches an entry's tag line, such as .BR \-\-address\-from after .TP. The man page writes
    // each dash with a backslash, so these are removed to give --address-from. The long name must
    // come first on that line to be found.
    const QRegularExpression head(QStringLiteral("\\n\\.TP\\n\\.B[IR]? (\\\\-\\\\-[a-z\\\\-]+)"));
    for (const auto& match : head.globalMatch(section))
        described << match.captured(1).remove(u'\\');
    // Sets are compared for equality, so an option described in the page but gone from the table
    // fails as well as one left undescribed.
    EXPECT_EQ(described, declared([](const cli::OptionSpec& option) { return option.help; }));

    // The synopsis, every form of a command together, names its options as the table does.
    const qsizetype synopsisAt = page.indexOf(QStringLiteral("\n.SH SYNOPSIS"));
    const QString synopsis =
        page.mid(synopsisAt, page.indexOf(QStringLiteral("\n.SH "), synopsisAt + 1) - synopsisAt);
    QHash<QString, QSet<QString>> inSynopsis;
    const QRegularExpression form(QStringLiteral("\\.B brenhollow-cli ([a-z]+)"));
    // Unlike the pattern for the options section, this leaves the leading dashes out of the
    // capture, so they are put back when the name is stored.
    const QRegularExpression optionName(QStringLiteral("\\\\-\\\\-([a-z\\\\-]+)"));
    // Each form of a command is its own block between .br lines. A form with no command word, such
    // as one that starts with an option, does not match and is skipped.
    for (const QString& block : synopsis.split(QStringLiteral("\n.br\n"))) {
        const auto command = form.match(block);
        if (!command.hasMatch())
            continue;
        // Taken by reference so that several forms of one command add to the same set. Comparing a
        // single form with the table would fail for a command whose options are spread over more
        // than one.
        QSet<QString>& named = inSynopsis[command.captured(1)];
        for (const auto& match : optionName.globalMatch(block))
            named << QStringLiteral("--") + match.captured(1).remove(u'\\');
    }

    const QString completion = read(BRENHOLLOW_CLI_COMPLETION);
    for (const auto& [command, bit] :
         {std::pair{"ports", cli::kPortsCommand}, std::pair{"read", cli::kReadCommand},
          std::pair{"write", cli::kWriteCommand}, std::pair{"station", cli::kStationCommand}}) {
        // Finds the command's branch in the completion script, for example read)
        // COMPREPLY=($(compgen -W '...', and captures the words between the single quotes. The
        // layout of that line is therefore part of what this test needs.
        const QRegularExpression words(
            QStringLiteral("\\n\\s*%1\\) COMPREPLY=\\(\\$\\(compgen -W '([^']*)'")
                .arg(QLatin1String(command)));
        const auto match = words.match(completion);
        ASSERT_TRUE(match.hasMatch()) << command;
        QSet<QString> offered;
        for (const QString& word : match.captured(1).split(u' ', Qt::SkipEmptyParts)) {
            // The completion may offer --trace= beside --trace, for giving a file. The table holds
            // only the plain name, so the form with "=" is left out of the comparison.
            if (word != u"--trace=")
                offered << word;
        }
        // The bit is copied into a capture of its own because C++17 does not let a lambda capture
        // a structured binding directly. The mask test lets one option belong to several commands.
        const QSet<QString> forCommand = declared(
            [bit = bit](const cli::OptionSpec& option) { return (option.commands & bit) != 0; });
        EXPECT_EQ(offered, forCommand) << command;
        // A command missing from the synopsis gives an empty set here, which fails as soon as the
        // table has an option for it.
        EXPECT_EQ(inSynopsis.value(QLatin1String(command)), forCommand) << command;
    }
}

class RefusesCommandLine : public testing::TestWithParam<BadLine>
{
};

TEST_P(RefusesCommandLine, SayingWhatIsWrong)
{
    const auto parsed = cli::parseCommandLine(QStringList{"brenhollow-cli"} + GetParam().arguments);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    // Only a part of the message has to match, so the rest of its wording can change without
    // touching the rows.
    EXPECT_TRUE(
        std::get<cli::UsageError>(parsed).problem.contains(QString::fromLatin1(GetParam().says)))
        << std::get<cli::UsageError>(parsed).problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusesCommandLine, testing::ValuesIn(kBadLines), test::RowName{});

// Plans as people write them in a spreadsheet or an editor.
struct PlanCase
{
    const char* name;
    const char* text;
    QList<cli::Target> targets;
    // An empty text marks a good plan and selects which half of the test runs, so it must not be
    // null. When it is set, the targets are not looked at.
    const char* says; // for a bad plan
};

class Plans : public testing::TestWithParam<PlanCase>
{
};

TEST_P(Plans, AreCheckedLineByLine)
{
    // Building the bytes from a C string stops at the first NUL, so a plan containing one cannot
    // be a row here and has a test of its own below.
    const auto parsed = cli::parsePlan(QByteArray(GetParam().text));
    if (GetParam().says[0] == '\0') {
        ASSERT_TRUE(std::holds_alternative<QList<cli::Target>>(parsed))
            << std::get<cli::UsageError>(parsed).problem.toStdString();
        EXPECT_EQ(std::get<QList<cli::Target>>(parsed), GetParam().targets);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    // The whole text is compared, with the line number and, for several problems, their order. A
    // change of wording in the parser has to be made in the rows too.
    EXPECT_EQ(std::get<cli::UsageError>(parsed).problem.toStdString(), GetParam().says);
}

TEST(Plans, ANulInAQuotedLineThatStartsWithAHashIsRefused)
{
    const QByteArray text("port,address,rate\n\"/tmp/a\n#b\0c\",1,9600\n", 39);
    const auto parsed = cli::parsePlan(text);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    EXPECT_EQ(std::get<cli::UsageError>(parsed).problem,
              "plan line 2: a NUL byte, which no port name can hold");
}

// Spaces around an unquoted field are dropped, and a doubled quote inside quotes stands for one.
// In the last row the string literals are split before the 5 because a hexadecimal escape takes in
// every hexadecimal digit that follows, so \xa05 would be read as one escape. The bytes c2 a0 are
// a no-break space in UTF-8, expected to be kept like any other byte of a quoted name.
INSTANTIATE_TEST_SUITE_P(
    Good, Plans,
    testing::Values(PlanCase{"plain",
                             "port,address,rate\nttyUSB0,1,9600\nttyUSB1,2,19200bps\n",
                             {writeTo("ttyUSB0", 1, 3), writeTo("ttyUSB1", 2, 4)},
                             ""},
                    PlanCase{"crlf_no_final_line_end",
                             "port,address,rate\r\nttyUSB0,1,9600",
                             {writeTo("ttyUSB0", 1, 3)},
                             ""},
                    PlanCase{
                        "comments_blanks_spaces",
                        "# cabinet 3\n\nport, address, rate\n\n# top row\n ttyUSB0 , 7 , 1200\n",
                        {writeTo("ttyUSB0", 7, 0)},
                        ""},
                    // As a spreadsheet may write the header.
                    PlanCase{"header_in_capitals",
                             "Port,ADDRESS,Rate\nttyUSB0,1,9600\n",
                             {writeTo("ttyUSB0", 1, 3)},
                             ""},
                    PlanCase{"columns_in_any_order",
                             "rate,port,address\n9600,ttyUSB0,1\n4800bps,ttyUSB1,2\n",
                             {writeTo("ttyUSB0", 1, 3), writeTo("ttyUSB1", 2, 2)},
                             ""},
                    PlanCase{"quoted_fields",
                             "port,address,rate\n\"/dev/serial/by-id/usb-a,b\",\"12\",\"4800\"\n"
                             "\"/tmp/my \"\"odd\"\" port\",13,4800\n",
                             {writeTo("/dev/serial/by-id/usb-a,b", 12, 2),
                              writeTo("/tmp/my \"odd\" port", 13, 2)},
                             ""},
                    // Inside quotes every byte is the field's: "sim3 " is not sim3.
                    PlanCase{"quotes_keep_spaces",
                             "port,address,rate\n\"sim3 \" ,1,9600\n \" sim4\",2,9600\n"
                             "\"sim\xc2\xa0"
                             "5\xc2\xa0\",3,9600\n\"tab\t\",4,9600\n",
                             {writeTo("sim3 ", 1, 3), writeTo(" sim4", 2, 3),
                              writeTo("sim\u00a0"
                                      "5\u00a0",
                                      3, 3),
                              writeTo("tab\t", 4, 3)},
                             ""}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(
    Bad, Plans,
    testing::Values(
        PlanCase{"empty",
                 "",
                 {},
                 "the plan is empty: it needs a header naming the columns port, address and rate"},
        PlanCase{"header_only", "port,address,rate\n", {}, "the plan names no device"},
        PlanCase{"no_header",
                 "ttyUSB0,1,9600\n",
                 {},
                 "plan line 1: the first line must be a header naming the columns port, address "
                 "and rate (in any order), not 'ttyUSB0,1,9600'"},
        PlanCase{"address_out_of_range",
                 "port,address,rate\n# x\nttyUSB0,256,9600\n",
                 {},
                 "plan line 3: the address must be a number from 0 to 255, not '256'"},
        PlanCase{"rate_not_listed",
                 "port,address,rate\nttyUSB0,1,9601\n",
                 {},
                 "plan line 2: the rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, "
                 "not '9601'"},
        PlanCase{"missing_field",
                 "port,address,rate\nttyUSB0,1\n",
                 {},
                 "plan line 2: 2 fields; a device is port,address,rate"},
        PlanCase{"no_port", "port,address,rate\n,1,9600\n", {}, "plan line 2: no port"},
        PlanCase{"named_twice",
                 "port,address,rate\nttyUSB0,1,9600\n\nttyUSB0,2,9600\n",
                 {},
                 "plan line 4: ttyUSB0 is named twice (first on line 2)"},
        // A quoted line break is part of the field: the bad line is named where it starts.
        PlanCase{"line_numbers_past_a_quoted_line_break",
                 "port,address,rate\n\"a\nb\",1,9600\nc,x,9600\n",
                 {},
                 "plan line 4: the address must be a number from 0 to 255, not 'x'"},
        // A line of a quoted field that begins with "#" is no comment: its bytes are checked.
        PlanCase{"bytes_not_utf8_in_a_quoted_line_that_starts_with_a_hash",
                 "port,address,rate\n\"/tmp/a\n#\xff\",1,9600\n",
                 {},
                 "plan line 2: bytes that are not UTF-8 text, which would name another file: "
                 "name the port by a link with a UTF-8 name"},
        PlanCase{"quote_not_closed",
                 "port,address,rate\n\"ttyUSB0,1,9600\n",
                 {},
                 "plan line 2: a quoted field is not closed"},
        // Every bad line is named, each once for each thing wrong with it.
        PlanCase{"every_bad_line",
                 "port,address,rate\na,300,9600\nb,1,9600\nc,x,9601\nb,2,9600\n",
                 {},
                 "plan line 2: the address must be a number from 0 to 255, not '300'\n"
                 "plan line 4: the address must be a number from 0 to 255, not 'x'\n"
                 "plan line 4: the rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, "
                 "not '9601'\n"
                 "plan line 5: b is named twice (first on line 3)"},
        PlanCase{"fields_counted_in_the_headers_order",
                 "rate,port,address\n9600,a\n",
                 {},
                 "plan line 2: 2 fields; a device is rate,port,address"},
        PlanCase{"unknown_column",
                 "port,address,speed\na,1,9600\n",
                 {},
                 "plan line 1: the first line must be a header naming the columns port, address "
                 "and rate (in any order), not 'port,address,speed'"}),
    test::RowName{});

TEST(PlanProblems, AreNamedUpToALimitThenCounted)
{
    QByteArray plan = "port,address,rate\n";
    for (int i = 0; i < 25; ++i)
        plan += "p" + QByteArray::number(i) + ",300,9600\n";
    const auto parsed = cli::parsePlan(plan);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    const QStringList lines = std::get<cli::UsageError>(parsed).problem.split(u'\n');
    ASSERT_EQ(lines.size(), cli::kMostPlanProblems + 1);
    EXPECT_TRUE(lines.front().startsWith("plan line 2: "));
    EXPECT_TRUE(lines[cli::kMostPlanProblems - 1].startsWith("plan line 21: "));
    EXPECT_EQ(lines.back(), "and 5 more lines");
}

TEST(PlanSize, ALimitOnDevicesIsAUsageError)
{
    QByteArray plan = "port,address,rate\n";
    for (int i = 0; i <= cli::kMostPlanDevices; ++i)
        plan += "/tmp/port" + QByteArray::number(i) + ",1,9600\n";
    const auto parsed = cli::parsePlan(plan);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(parsed));
    EXPECT_EQ(std::get<cli::UsageError>(parsed).problem,
              QStringLiteral("plan line 1002: more than 1000 devices in one plan: split it"));
}

} // namespace
} // namespace brenhollow
