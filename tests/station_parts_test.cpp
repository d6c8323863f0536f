// The station's decisions without a port: which settings each device gets, what a journal
// holds, what a station's command line and plan ask for.
#include "assignments.h"
#include "command_line.h"
#include "journal.h"
#include "report.h"
#include "row_name.h"
#include "station_report.h"
#include "status_line.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace brenhollow {
namespace {

using cli::Assignments;
using cli::JournalEntry;
using cli::JournalResult;
using cli::WriteRequest;

// Rate codes 4 and 5 stand for 9600 and 19200: the station plan test further down parses those
// figures and compares the result with these constants.
const BusRate k9600 = BusRate::ofCode(4);
const BusRate k19200 = BusRate::ofCode(5);

// Only the new settings and the result vary; the time, port and old settings are fixed, so two
// entries built from the same arguments compare equal. The time has 125 ms so that a journal line
// which dropped the milliseconds would not read back the same. The result must be a word
// JournalResult::parse() accepts, as its value is taken without a check.
JournalEntry entry(int newAddress, BusRate newRate, const char* result = "confirmed")
{
    return {QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0, 125), Qt::UTC),
            QStringLiteral("/dev/ttyUSB0"),
            5,
            k9600,
            newAddress,
            newRate,
            JournalResult::parse(QString::fromLatin1(result)).value()};
}

// Takes every address there is to give, and says which.
std::vector<int> allGiven(Assignments& assignments)
{
    std::vector<int> given;
    // next() only shows the coming settings and give() uses them up. Without give() the loop would
    // see the same address for ever.
    while (const auto next = assignments.next()) {
        given.push_back(next->address);
        assignments.give();
    }
    return given;
}

// The range ends at 255, the highest address, so counting from 252 gives four. The first next()
// takes nothing, which is why 252 is still in the list that allGiven() collects afterwards.
TEST(Assignments, CountUpToTheLastAddress)
{
    auto assignments = Assignments::counting(252, k19200);
    EXPECT_EQ(assignments.next(), (WriteRequest{252, k19200}));
    EXPECT_EQ(allGiven(assignments), (std::vector<int>{252, 253, 254, 255}));
    EXPECT_EQ(assignments.lastGiven(), 255);
    // given() matches address and rate together and says whether this run or the journal gave
    // them.
    EXPECT_EQ(assignments.given(254, k19200), Assignments::Given::ThisRun);
    // The same address at another rate is another device's settings.
    EXPECT_EQ(assignments.given(254, k9600), Assignments::Given::No);
}

TEST(Assignments, GoOnAfterTheJournalsHighestAddress)
{
    auto assignments = Assignments::counting(10, k19200);
    // A failed device's address is given too: it may have stored it all the same.
    assignments.goOnFrom({entry(12, k19200), entry(10, k19200), entry(14, k9600, "refused")});
    // The highest address counts, not the last line or the last success: the entries are 12, 10
    // and a refused 14, so the next is 14 + 1 = 15.
    EXPECT_EQ(assignments.next(), (WriteRequest{15, k19200}));
    EXPECT_EQ(assignments.given(14, k9600), Assignments::Given::Journal);
    // 11 is below the journal's highest but in none of its entries, so no device counts as having
    // been given it.
    EXPECT_EQ(assignments.given(11, k19200), Assignments::Given::No);
    EXPECT_FALSE(assignments.lastGiven()) << "nothing given by this run yet";

    // The start is the larger of the range's first address and the journal's highest plus one:
    // here 100 against 13.
    auto below = Assignments::counting(100, k19200);
    below.goOnFrom({entry(12, k19200)});
    EXPECT_EQ(below.next()->address, 100) << "a range above the journal's starts where it says";

    // After 255 the next would be 256, which is no address, so next() is empty from the start.
    auto full = Assignments::counting(0, k19200);
    full.goOnFrom({entry(255, k19200)});
    EXPECT_FALSE(full.next());
}

TEST(Assignments, APlanLeavesOutTheJournalsAddresses)
{
    auto assignments = Assignments::planned({{30, k9600}, {31, k19200}, {32, k9600}, {33, k19200}});
    // For a plan the address alone decides. 33 is planned at 19200 and stands in the journal at
    // 9600, from an interrupted write, yet it is left out. 7 is not in the plan, so it does not
    // add to the skipped count: 31 and 33 make 2.
    assignments.goOnFrom({entry(31, k19200), entry(33, k9600, "interrupted"), entry(7, k9600)});
    EXPECT_EQ(assignments.skipped(), 2);
    EXPECT_EQ(allGiven(assignments), (std::vector<int>{30, 32}));
    EXPECT_TRUE(assignments.isPlan());
}

// One journal text and what parsing it must give. An empty says marks a journal that must be read,
// and then entries is checked; otherwise says is a part of the expected error and entries is not
// looked at.
struct JournalCase
{
    const char* name;
    const char* text;
    qsizetype entries; // for a good journal
    const char* says;  // for a bad one
};

class Journals : public testing::TestWithParam<JournalCase>
{
};

TEST_P(Journals, AreReadOrRefusedWithTheLineNamed)
{
    // The QByteArray is built up to the first NUL, so a row's text cannot hold one.
    const auto parsed = cli::parseJournal(QByteArray(GetParam().text));
    if (GetParam().says[0] == '\0') {
        // This must be an ASSERT, because std::get on the other alternative below would throw. The
        // streamed std::get runs only when the check fails, and then the variant holds the error
        // text.
        ASSERT_TRUE(std::holds_alternative<QList<JournalEntry>>(parsed))
            << std::get<QString>(parsed).toStdString();
        EXPECT_EQ(std::get<QList<JournalEntry>>(parsed).size(), GetParam().entries);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<QString>(parsed));
    EXPECT_TRUE(std::get<QString>(parsed).contains(QString::fromUtf8(GetParam().says)))
        << std::get<QString>(parsed).toStdString();
}

// These are macros, not constants, so that the rows can join them to other string literals at
// compile time.
#define HEADER "time,port,old address,old rate,new address,new rate,result\n"
#define LINE "2026-12-17T09:30:00.125Z,ttyUSB0,5,9600,12,19200,confirmed\n"

INSTANTIATE_TEST_SUITE_P(
    Text, Journals,
    testing::Values(
        JournalCase{"new", "", 0, ""}, JournalCase{"header_only", HEADER, 0, ""},
        JournalCase{"devices", HEADER LINE "\n" LINE, 2, ""},
        // Notes a person added, and a header a spreadsheet wrote, as plans may have them.
        JournalCase{"comments_and_a_header_in_capitals",
                    "# bench 4, morning\nTime,Port,Old Address,Old Rate,New Address,New Rate,"
                    "Result\n# first tray\n" LINE,
                    1, ""},
        JournalCase{"crlf",
                    "time,port,old address,old rate,new address,new rate,result\r\n"
                    "2026-12-17T09:30:00.125Z,ttyUSB0,5,9600,12,19200,confirmed\r\n",
                    1, ""},
        JournalCase{"a_port_with_a_comma",
                    HEADER "2026-12-17T09:30:00.125Z,\"a,b\",5,9600,12,19200,refused\n", 1, ""},
        JournalCase{"what_a_device_reported_is_any_number",
                    HEADER "2026-12-17T09:30:00.125Z,ttyUSB0,-7,code 9,12,19200,confirmed\n", 1,
                    ""},
        JournalCase{"cut_short", HEADER "2026-12-17T09:30:00.125Z,ttyUSB0,5,96", 0,
                    "line 2 is cut short"},
        JournalCase{"header_cut_short", "time,port,old", 0, "line 1 is cut short"},
        JournalCase{"a_plan_instead", "port,address,rate\nttyUSB0,1,9600\n", 0,
                    "line 1 is not the journal's header"},
        JournalCase{"given_address_too_big",
                    HEADER "2026-12-17T09:30:00.125Z,ttyUSB0,5,9600,256,19200,confirmed\n", 0,
                    "line 2: '256' is no address (0 to 255)"},
        JournalCase{"no_time", HEADER "yesterday,ttyUSB0,5,9600,12,19200,confirmed\n", 0,
                    "line 2: 'yesterday' is no time"},
        JournalCase{"unknown_result",
                    HEADER "2026-12-17T09:30:00.125Z,ttyUSB0,5,9600,12,19200,maybe\n", 0,
                    "line 2: 'maybe' is no result"},
        JournalCase{"fields_missing", HEADER "2026-12-17T09:30:00.125Z,ttyUSB0,5\n", 0,
                    "line 2: 3 fields"},
        JournalCase{"not_text", "\xff\xfe", 0, "not UTF-8"}),
    test::RowName{});

TEST(Journal, LinesReadBackAsWritten)
{
    // The entry holds what is hardest to carry through a line: a port with a comma and quotes,
    // which the line has to escape, and an old address outside 0 to 255, which must come back
    // unchanged.
    JournalEntry odd = entry(12, k19200, "lost");
    odd.port = QStringLiteral("/dev/serial/by-id/usb-a,\"b\"");
    odd.oldAddress = 999;
    odd.oldRate = BusRate::ofCode(0);
    // The header constant has no newline of its own, while journalLine() ends its line itself.
    const QByteArray text = QByteArray(cli::kJournalHeader) + '\n' + cli::journalLine(odd) +
                            cli::journalLine(entry(13, k9600));
    const auto parsed = cli::parseJournal(text);
    ASSERT_TRUE(std::holds_alternative<QList<JournalEntry>>(parsed))
        << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(std::get<QList<JournalEntry>>(parsed), (QList<JournalEntry>{odd, entry(13, k9600)}));
    EXPECT_TRUE(cli::journalLine(entry(13, k9600)).startsWith("2026-12-17T09:30:00.125Z,"));
}

// Whatever way a write ends, the line a station writes of it is one its next run reads: every
// kind the port and the device can give (a server's "busy" after it dropped the connection
// made a journal its own station refused), and every word an older version wrote.
TEST(Journal, EveryResultAStationWritesReadsBack)
{
    // ended() with FailureKind::None is not left to the loop over kFailureKinds; it is added by
    // hand and must read back as "failed".
    std::vector<JournalResult> results{JournalResult::given(), JournalResult::confirmed(),
                                       JournalResult::ended(false, FailureKind::None)};
    for (const FailureKind kind : kFailureKinds)
        results.push_back(JournalResult::ended(false, kind));
    QByteArray text = QByteArray(cli::kJournalHeader) + '\n';
    QList<JournalEntry> written;
    for (const JournalResult& result : results) {
        // Every line has the same address. The parser must accept that, since a station writes
        // "given" and then the outcome for one device.
        JournalEntry line = entry(12, k19200);
        line.result = result;
        text += cli::journalLine(line);
        written << line;
    }
    const auto parsed = cli::parseJournal(text);
    ASSERT_TRUE(std::holds_alternative<QList<JournalEntry>>(parsed))
        << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(std::get<QList<JournalEntry>>(parsed), written);
    EXPECT_EQ(JournalResult::ended(false, FailureKind::None).name(), "failed");
    // The words are spelled out here rather than taken from the code, so that renaming a result
    // fails this test instead of making existing journals unreadable.
    for (const char* older : {"given", "confirmed", "refused", "silent", "noise", "partial", "echo",
                              "lost", "failed", "interrupted"})
        EXPECT_TRUE(JournalResult::parse(QString::fromLatin1(older))) << older;
}

TEST(Journal, AFileIsReadThenAppendedToAndStartsWithItsHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.csv"));
    {
        // The inner scope destroys the first Journal before the file is opened again, as it would
        // be between two runs.
        auto opened = cli::Journal::open(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<cli::Journal>>(opened))
            << std::get<QString>(opened).toStdString();
        auto& journal = *std::get<std::unique_ptr<cli::Journal>>(opened);
        EXPECT_TRUE(journal.entries().isEmpty());
        // append() gives back something that tests true only on failure, hence EXPECT_FALSE for a
        // line that was written.
        EXPECT_FALSE(journal.append(entry(12, k19200)));
    }
    auto again = cli::Journal::open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<cli::Journal>>(again));
    auto& journal = *std::get<std::unique_ptr<cli::Journal>>(again);
    EXPECT_EQ(journal.entries(), (QList<JournalEntry>{entry(12, k19200)}));
    EXPECT_FALSE(journal.append(entry(13, k19200)));
    // The file is read while the Journal is still open, so an appended line must already have
    // reached the file and not wait in a buffer. The header must be there once, although the file
    // was opened twice.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(cli::kJournalHeader) + '\n' +
                                  cli::journalLine(entry(12, k19200)) +
                                  cli::journalLine(entry(13, k19200)));
}

TEST(Journal, WhatIsNoJournalFileIsRefused)
{
    QTemporaryDir dir;
    // A folder in place of a file, and a file in a folder that does not exist: open() must not
    // create the folder, and its error begins with the path.
    for (const QString& path : {dir.path(), dir.filePath(QStringLiteral("missing/j.csv"))}) {
        const auto opened = cli::Journal::open(path);
        ASSERT_TRUE(std::holds_alternative<QString>(opened)) << path.toStdString();
        EXPECT_TRUE(std::get<QString>(opened).startsWith(path))
            << std::get<QString>(opened).toStdString();
    }
}

TEST(StationCommandLine, AsWritten)
{
    // The rate is given with its unit, 19200bps, and must equal the plain 19200. Address and rate
    // end up together in one WriteRequest, the first one to give.
    const auto parsed =
        cli::parseCommandLine({"brenhollow-cli", "station", "/dev/ttyUSB0", "--address-from", "12",
                               "--rate", "19200bps", "--count", "20", "--journal", "j.csv"});
    ASSERT_TRUE(std::holds_alternative<cli::Invocation>(parsed))
        << std::get<cli::UsageError>(parsed).problem.toStdString();
    const auto& invocation = std::get<cli::Invocation>(parsed);
    EXPECT_EQ(invocation.mode, cli::Mode::Station);
    EXPECT_EQ(invocation.stationPort, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(invocation.addressFrom, (WriteRequest{12, k19200}));
    EXPECT_EQ(invocation.count, 20);
    EXPECT_EQ(invocation.journalFile, QStringLiteral("j.csv"));
    EXPECT_EQ(invocation.timeout, cli::kWriteTimeout) << "a write's limit for each device";
    EXPECT_TRUE(invocation.targets.isEmpty());

    // The timeout is in seconds, so 4 becomes 4000 ms. The plan name "-" is kept as it is, and
    // with a plan there is no first address.
    const auto planned = cli::parseCommandLine(
        {"brenhollow-cli", "station", "ttyUSB0", "--plan", "-", "--timeout", "4"});
    ASSERT_TRUE(std::holds_alternative<cli::Invocation>(planned));
    EXPECT_EQ(std::get<cli::Invocation>(planned).planFile, QStringLiteral("-"));
    EXPECT_FALSE(std::get<cli::Invocation>(planned).addressFrom);
    EXPECT_EQ(std::get<cli::Invocation>(planned).timeout, std::chrono::milliseconds(4000));
}

TEST(StationPlan, GivesSettingsInOrderAndNoAddressTwice)
{
    // Columns are found by their header names, so rate may come before address. With no port
    // column, each target's port stays empty.
    const auto plan = cli::parsePlan("rate,address\n9600,30\n19200,31\n", cli::PlanUse::Station);
    ASSERT_TRUE(std::holds_alternative<QList<cli::Target>>(plan))
        << std::get<cli::UsageError>(plan).problem.toStdString();
    EXPECT_EQ(std::get<QList<cli::Target>>(plan),
              (QList<cli::Target>{{{}, WriteRequest{30, k9600}}, {{}, WriteRequest{31, k19200}}}));

    // A write's plan may be used as it is: its ports are left aside, even the same one twice.
    const auto ported = cli::parsePlan("port,address,rate\nttyUSB0,1,9600\nttyUSB0,2,9600\n",
                                       cli::PlanUse::Station);
    ASSERT_TRUE(std::holds_alternative<QList<cli::Target>>(ported));
    EXPECT_EQ(std::get<QList<cli::Target>>(ported).size(), 2);

    const auto twice =
        cli::parsePlan("address,rate\n1,9600\n2,9600\n1,19200\n", cli::PlanUse::Station);
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(twice));
    EXPECT_EQ(std::get<cli::UsageError>(twice).problem,
              QStringLiteral("plan line 4: address 1 is given twice (first on line 2)"));

    // Without PlanUse::Station the plan is read as a write's, where a port is required.
    const auto portless = cli::parsePlan("address,rate\n1,9600\n");
    ASSERT_TRUE(std::holds_alternative<cli::UsageError>(portless)) << "write needs its ports";
}

// A station left waiting with its messages going to a log: the first unanswered ask, the
// tenth, a minute's with what to check, then one every ten minutes; an hour is a handful of
// lines, not 3,600.
TEST(StationLog, HearsOfAWaitAsItGoesOnNotEverySecond)
{
    std::vector<int> logged;
    std::vector<int> checks;
    // At one ask a second, 3600 asks are an hour of waiting.
    for (int asks = 1; asks <= 3600; ++asks) {
        if (cli::logsUnanswered(asks))
            logged.push_back(asks);
        if (cli::tellsWhatToCheck(asks))
            checks.push_back(asks);
    }
    // The log hears of asks 1, 10 and 60 and then each multiple of 600. The advice on what to
    // check keeps the same steps but leaves out 1 and 10, when a wait is still ordinary.
    EXPECT_EQ(logged, (std::vector<int>{1, 10, 60, 600, 1200, 1800, 2400, 3000, 3600}));
    EXPECT_EQ(checks, (std::vector<int>{60, 600, 1200, 1800, 2400, 3000, 3600}));
}

// What to check of a device that gave no report, by what came back.
TEST(StationLog, WhatToCheckFollowsWhatCameBack)
{
    // The cases turn on the three arguments. With nothing back, the advice is about power and
    // wiring. When the line echoes, the second number decides: 0 means only the echo returned, and
    // 12 is the count named, not the 40. Without an echo the first number is named, and 1 takes
    // the singular "byte".
    EXPECT_EQ(cli::noReportCause(0, 0, false),
              "no byte came back: is the device powered, connected to this port, and TX and RX "
              "not swapped?");
    EXPECT_EQ(cli::noReportCause(40, 0, true),
              "the line echoes what is sent and no device answers");
    EXPECT_EQ(cli::noReportCause(40, 12, true),
              "12 bytes came back but no report: is this the device, and does it speak at 19200 "
              "bit/s?");
    EXPECT_EQ(cli::noReportCause(1, 0, false),
              "1 byte came back but no report: is this the device, and does it speak at 19200 "
              "bit/s?");
}

// The status line on a narrow terminal: what it waits for and the count both stay, the port's
// long name gives way in its middle.
struct FittedCase
{
    // An empty begins or ends asks nothing of that side, as every string starts and ends with the
    // empty one.
    const char* name;
    const char* text;
    qsizetype width;
    const char* begins;
    const char* ends;
};

class StatusLineFits : public testing::TestWithParam<FittedCase>
{
};

TEST_P(StatusLineFits, KeepsTheStartAndTheEnd)
{
    const FittedCase& row = GetParam();
    const QString text = QString::fromUtf8(row.text);
    // Widths and sizes are in QString's UTF-16 units. The result may be shorter than the width but
    // never longer, and a text that already fits must come back untouched.
    const QString shown = cli::StatusLine::fitted(text, row.width);
    EXPECT_LE(shown.size(), row.width) << shown.toStdString();
    if (text.size() <= row.width) {
        EXPECT_EQ(shown, text);
    }
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(row.begins))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(row.ends))) << shown.toStdString();
    // A character outside the basic plane takes two units, and a cut between them would leave half
    // a pair, which this check catches.
    EXPECT_TRUE(shown.isValidUtf16()) << shown.toStdString();
}

// In the last row the twelve symbols take 24 units, which makes the text 48 units long against a
// width of 30, so the cut falls among the pairs. At width 2 the end wins over the start, and at
// width 0 nothing may be shown.
INSTANTIATE_TEST_SUITE_P(
    Widths, StatusLineFits,
    testing::Values(
        FittedCase{"short_enough", "waiting for a device on ttyUSB0", 40,
                   "waiting for a device on ttyUSB0", ""},
        FittedCase{"by_id_name",
                   "waiting for a device on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-"
                   "if00-port0 (next: address 30): 12 asks unanswered in 11 s",
                   100, "waiting for a device on /dev/serial",
                   "port0 (next: address 30): 12 asks unanswered in 11 s"},
        // 80 columns: the name alone cannot give enough way.
        FittedCase{"by_id_name_on_80_columns",
                   "waiting for a device on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-"
                   "if00-port0 (next: address 30): 12 asks unanswered in 11 s",
                   63, "waiting for a device", ": 12 asks unanswered in 11 s"},
        FittedCase{"no_long_word",
                   "device 12 (address 5, rate 9600bps): writing address 30, rate 19200bps", 40,
                   "device 12 (", "rate 19200bps"},
        FittedCase{"two_columns", "abcdef", 2, "", "f"}, FittedCase{"no_room", "abcdef", 0, "", ""},
        FittedCase{
            "never_half_a_character",
            "waiting on "
            "/dev/\U0001F50C\U0001F50C\U0001F50C\U0001F50C\U0001F50C\U0001F50C\U0001F50C\U0001F50C"
            "\U0001F50C\U0001F50C\U0001F50C\U0001F50C: 3 asks",
            30, "waiting o", ": 3 asks"}),
    test::RowName{});

} // namespace
} // namespace brenhollow
