/*
 * Pins the exact wording in which results and failures are told. Hand-built outcomes go through
 * the text line, the JSON line and the summary of a batch, with no port involved. Error numbers
 * and device rights go through the functions that turn them into a kind, a hint or a full message.
 * The expected strings are compared whole, so a change of wording, punctuation or field order
 * fails here.
 */
#include "device_session.h"
#include "failure_texts.h"
#include "report.h"
#include "row_name.h"

#include <QStringList>
#include <cerrno>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;

TEST(Report, LinesForEveryOutcome)
{
    // The 8 and the 1 at the end are the byte and report counts. Neither line of a successful read
    // shows them; they appear in JSON for the refused write below.
    cli::Outcome read{cli::Status::Done, 5, BusRate::ofCode(4), false, {}, {}, {}, 8, 1};
    EXPECT_EQ(cli::textLine("ttyUSB0", read, false), "ttyUSB0: address 5, rate 9600bps");
    EXPECT_EQ(cli::jsonLine("ttyUSB0", read, false),
              R"({"port":"ttyUSB0","reported":{"address":5,"rate":9600}})");
    // Index and code count differently: index 2 and code 3 both give 4800 bps, so wanted and
    // reported agree here.
    const cli::WriteRequest sevenAt4800{7, BusRate::ofIndex(2)};
    cli::Outcome written{cli::Status::Done, 7, BusRate::ofCode(3), true, sevenAt4800, {}, {}, 8, 1};
    EXPECT_EQ(cli::textLine("p", written, true), "p: address 7, rate 4800bps, confirmed");
    EXPECT_EQ(
        cli::jsonLine("p", written, true),
        R"({"confirmed":true,"port":"p","reported":{"address":7,"rate":4800},"wanted":{"address":7,"rate":4800}})");
    // A failed row says what it was meant to be, and what came back.
    cli::Outcome refused{cli::Status::NoAnswer,
                         5,
                         BusRate::ofCode(7),
                         false,
                         sevenAt4800,
                         "p: the device did not confirm within 2 s",
                         FailureKind::Refused,
                         24,
                         3};
    // Code 7 stands for no known rate, so the bare code is told: "rate code 7" in the text and
    // rateCode in place of rate in JSON.
    EXPECT_EQ(cli::textLine("p", refused, true),
              "p: the device did not confirm within 2 s; it last reported address 5, rate code 7; "
              "wanted address 7, rate 4800bps");
    // The keys stand in alphabetical order because QJsonObject sorts them; a new key has to be
    // placed accordingly in these strings.
    EXPECT_EQ(
        cli::jsonLine("p", refused, true),
        R"({"bytesIn":24,"confirmed":false,"error":"p: the device did not confirm within 2 s","kind":"refused","port":"p","reported":{"address":5,"rateCode":7},"reports":3,"wanted":{"address":7,"rate":4800}})");
    // Every write says whether it was confirmed, also when the port never opened.
    cli::Outcome failed{cli::Status::Failed, {}, {}, false, sevenAt4800, "p: no such port",
                        FailureKind::Missing};
    EXPECT_EQ(cli::textLine("p", failed, true), "p: no such port; wanted address 7, rate 4800bps");
    EXPECT_EQ(
        cli::jsonLine("p", failed, true),
        R"({"confirmed":false,"error":"p: no such port","kind":"missing","port":"p","wanted":{"address":7,"rate":4800}})");
    cli::Outcome missing{cli::Status::Failed, {}, {}, false, {}, "p: no such port",
                         FailureKind::Missing};
    // With false as the last argument the row is a read, so neither confirmed nor wanted appears,
    // unlike in the failed write above.
    EXPECT_EQ(cli::jsonLine("p", missing, false),
              R"({"error":"p: no such port","kind":"missing","port":"p"})");
}

TEST(Report, ABatchIsSummedUpByKind)
{
    // Sets only the status and the kind, so the summary has to be made from these two.
    const auto outcome = [](cli::Status status, FailureKind kind) {
        cli::Outcome result;
        result.status = status;
        result.kind = kind;
        return result;
    };
    const QList<std::pair<QString, cli::Outcome>> batch{
        {"a", outcome(cli::Status::Done, FailureKind::None)},
        {"b", outcome(cli::Status::NoAnswer, FailureKind::Silent)},
        {"c", outcome(cli::Status::Failed, FailureKind::Busy)},
        {"d", outcome(cli::Status::Done, FailureKind::None)},
        {"e", outcome(cli::Status::NoAnswer, FailureKind::Silent)}};
    // Rows a and d are done, which gives 2 of 5. The other three are grouped by kind: c is busy, b
    // and e are silent. Busy is named first although a silent row comes earlier in the batch.
    EXPECT_EQ(cli::batchSummary(batch, true), "2 of 5 confirmed; 3 failed: 1 busy, 2 silent");
    // A batch of reads says "read" for "confirmed", and without failures the part after the
    // semicolon is left out.
    EXPECT_EQ(cli::batchSummary(batch.mid(0, 1), false), "1 of 1 read");
}

struct RightsCase
{
    const char* name;
    const char* owner;
    const char* group;
    unsigned mode;
    const char* says;
};

class PermissionHints : public testing::TestWithParam<RightsCase>
{
};

TEST_P(PermissionHints, FromTheRealRights)
{
    EXPECT_EQ(permissionHint(GetParam().owner, GetParam().group, GetParam().mode).toStdString(),
              GetParam().says);
}

// The group's digit of the mode decides. Only 6, read and write together, makes joining the group
// worth advising, as in 0660 and 0666. With 4 in 0640, 2 in 0620 or 0 in 0600 membership would not
// help, so the text gives owner, group and mode instead.
INSTANTIATE_TEST_SUITE_P(
    Rights, PermissionHints,
    testing::Values(
        RightsCase{"group_reads_and_writes", "root", "dialout", 0660,
                   "no permission to open it; only root and the members of the group 'dialout' "
                   "may (sudo usermod -aG dialout \"$USER\", then log in again)"},
        RightsCase{"root_only", "root", "root", 0600,
                   "no permission to open it; the device belongs to root:root with mode 0600, "
                   "which lets no group read and write it: a udev rule or the administrator must "
                   "change that"},
        RightsCase{"group_reads_only", "root", "dialout", 0640,
                   "no permission to open it; the device belongs to root:dialout with mode "
                   "0640, which lets no group read and write it: a udev rule or the administrator "
                   "must change that"},
        RightsCase{"group_writes_only", "root", "tty", 0620,
                   "no permission to open it; the device belongs to root:tty with mode 0620, "
                   "which lets no group read and write it: a udev rule or the administrator must "
                   "change that"},
        RightsCase{"everyone_may", "root", "root", 0666,
                   "no permission to open it; only root and the members of the group 'root' "
                   "may (sudo usermod -aG root \"$USER\", then log in again)"}),
    test::RowName{});

TEST(Report, EveryOpenFailureHasAStableKind)
{
    // EEXIST counts as busy just as EBUSY does, while EIO and EINVAL fall under the general kind
    // "failed".
    const std::vector<std::pair<int, const char*>> kinds{
        {ENOENT, "missing"},    {ENODEV, "missing"},   {ENXIO, "missing"},
        {EACCES, "permission"}, {EPERM, "permission"}, {EBUSY, "busy"},
        {EEXIST, "busy"},       {EIO, "failed"},       {EINVAL, "failed"}};
    for (const auto& [number, kind] : kinds)
        EXPECT_EQ(failureKindName(failureKindOf(number)), QLatin1String(kind)) << number;
}

TEST(Report, FailuresInPlainWordsWithTheSystemsText)
{
    // For a missing, busy or forbidden port the plain explanation replaces the caller's words, so
    // "could not open it" does not show. The system's text follows in brackets; it is expected in
    // English, so a translated locale would fail these comparisons.
    EXPECT_EQ(describeFailure("ttyUSB9", "could not open it", ENOENT),
              "ttyUSB9: no such port (No such file or directory)");
    EXPECT_EQ(describeFailure("ttyUSB0", "could not open it", EBUSY),
              "ttyUSB0: busy: another program holds it (Device or resource busy)");
    // From the device file's real rights: /dev/null is root:root 0666.
    EXPECT_EQ(
        describeFailure("/dev/null", "could not open it", EACCES),
        "/dev/null: no permission to open it; only root and the members of the group "
        "'root' may (sudo usermod -aG root \"$USER\", then log in again) (Permission denied)");
    // EIO has no explanation of its own, so here the caller's words stay in front of the system's
    // text.
    EXPECT_EQ(describeFailure("p", "the device went away", EIO),
              "p: the device went away (Input/output error)");
}

} // namespace
} // namespace brenhollow
