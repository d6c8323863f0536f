#include "echo_filter.h"
#include "row_name.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brenhollow {
namespace {

using Line = EchoFilter::Line;

// ">" sends, "<" is what came back, in the order it happened, as a line of each kind gives it
// however late its echo is.
struct EchoCase
{
    const char* name;
    std::vector<std::string> steps;
    std::string handedOn;
    Line line;
};

// Runs the steps, each chunk cut after @p cut bytes (an echo keeps its order, not its cuts).
std::string run(EchoFilter& filter, const std::vector<std::string>& steps, std::size_t cut)
{
    std::string heard;
    for (const std::string& step : steps) {
        const std::string_view bytes = std::string_view(step).substr(1);
        if (step.front() == '>') {
            filter.sent(bytes);
            continue;
        }
        heard += filter.received(bytes.substr(0, std::min(cut, bytes.size())));
        heard += filter.received(bytes.substr(std::min(cut, bytes.size())));
    }
    return heard;
}

class LineKinds : public testing::TestWithParam<EchoCase>
{
};

TEST_P(LineKinds, TheDeviceAloneSpeaks)
{
    const EchoCase& row = GetParam();
    for (std::size_t cut = 0; cut <= 9; ++cut) {
        EchoFilter filter;
        EXPECT_EQ(run(filter, row.steps, cut), row.handedOn) << "cut after " << cut;
        EXPECT_EQ(filter.line(), row.line) << "cut after " << cut;
    }
}

// F is the frame "@007}004"; the device's old settings are "@005}002".
INSTANTIATE_TEST_SUITE_P(
    Lines, LineKinds,
    testing::Values(
        EchoCase{"plain_read", {">^", "<@005}004"}, "@005}004", Line::Plain},
        EchoCase{"loopback_read", {">^", "<^"}, "", Line::Echoes},
        EchoCase{"echoing_adapter_read", {">^", "<^@005}004"}, "@005}004", Line::Echoes},
        // The window's pace: the frame, and a second later the tick's "^".
        EchoCase{"loopback_write", {">@007}004", "<@007}004", ">^", "<^"}, "", Line::Echoes},
        // Echoes later than the next ask, or several asks late: still only echoes.
        EchoCase{"loopback_write_echo_after_the_ask",
                 {">@007}004", ">^", "<@007}004", "<^"},
                 "",
                 Line::Echoes},
        EchoCase{"loopback_write_echo_three_asks_late",
                 {">@007}004", ">^", ">^", ">^", "<@007}004^", "<^^"},
                 "",
                 Line::Echoes},
        EchoCase{"loopback_write_no_ask_yet", {">@007}004", "<@007}004"}, "", Line::Unknown},
        EchoCase{"loopback_two_frames_late",
                 {">@007}004", ">@009}003", ">^", "<@007}004@009}003", "<^"},
                 "",
                 Line::Echoes},
        EchoCase{"echoing_adapter_write_taken",
                 {">@007}004", "<@007}004", ">^", "<^@007}004"},
                 "@007}004",
                 Line::Echoes},
        EchoCase{"echoing_adapter_write_kept",
                 {">@007}004", "<@007}004", ">^", "<^@005}002"},
                 "@005}002",
                 Line::Echoes},
        EchoCase{"echoing_adapter_echo_after_the_ask",
                 {">@007}004", ">^", "<@007}004^@007}004"},
                 "@007}004",
                 Line::Echoes},
        // A read's answer before the echo of a frame sent right behind the read: it begins as
        // the echo would, so the order cannot tell where the echo is; it is looked for
        // wherever it comes.
        EchoCase{"echoing_adapter_answer_before_a_frames_echo",
                 {">^", ">@007}004", "<^@005}002@007}004"},
                 "@005}002",
                 Line::Echoes},
        // The device answers with the frame's bytes: where the echo was due they are taken
        // for it; the next answer, where no echo of it can be, is the device's and proves.
        EchoCase{"plain_write_one_ask", {">@007}004", ">^", "<@007}004"}, "", Line::Unknown},
        EchoCase{"plain_write_second_ask",
                 {">@007}004", ">^", "<@007}004", ">^", "<@007}004"},
                 "@007}004",
                 Line::Plain},
        EchoCase{"plain_write_answered_unasked",
                 {">@007}004", "<@007}004", ">^", "<@007}004"},
                 "@007}004",
                 Line::Plain},
        EchoCase{"plain_write_kept", {">@007}004", ">^", "<@005}002"}, "@005}002", Line::Plain},
        EchoCase{
            "plain_write_other_address", {">@007}004", ">^", "<@017}004"}, "@017}004", Line::Plain},
        // The companion's way: one ask proves the line, then the frame.
        EchoCase{"plain_ask_first",
                 {">^", "<@005}002", ">@007}004", ">^", "<@007}004"},
                 "@005}002@007}004",
                 Line::Plain},
        EchoCase{"echoing_adapter_ask_first",
                 {">^", "<^@005}002", ">@007}004", ">^", "<@007}004^@007}004"},
                 "@005}002@007}004",
                 Line::Echoes},
        // Noise proves nothing, and is handed on as it comes.
        EchoCase{"noise_behind_a_possible_echo",
                 {">@007}004", ">^", "<@007}004zz"},
                 "zz",
                 Line::Unknown},
        EchoCase{
            "loopback_write_then_noise", {">@007}004", ">^", "<@007}004^zz"}, "zz", Line::Echoes},
        // The "^" falls in the packet the noise opened, as the splitter sees it.
        EchoCase{
            "noise_before_the_echo", {">@007}004", ">^", "<@@0@007}004^"}, "@@0^", Line::Echoes},
        // A broken echo of the frame is no report; the "^" where the frame's echo was due
        // breaks the order, and the frame's echo is looked for anywhere from there on.
        EchoCase{"loopback_frame_echo_broken",
                 {">@007}004", ">^", "<@0x7}004^", ">^", "<@007}004^"},
                 "@0x7}004",
                 Line::Echoes},
        // A stray "^" after a frame, before its late echo: the echo is still never the
        // device's (one such byte used to make a loopback confirm).
        EchoCase{"loopback_stray_ask_before_a_late_echo",
                 {">@159}003", "<^", ">^", "<@159}003^", ">^", "<^"},
                 "",
                 Line::Echoes},
        EchoCase{"echoing_adapter_stray_ask_before_a_late_echo",
                 {">@159}003", "<^", ">^", "<@159}003^@159}003"},
                 "@159}003",
                 Line::Echoes},
        // A "^" inside a report leaves it no number, as the splitter sees the line.
        EchoCase{"ask_echo_inside_a_report",
                 {">^", "<^@005}002", ">^", "<@0^05}002"},
                 "@005}002@0^05}002",
                 Line::Echoes},
        EchoCase{"plain_settings_changed",
                 {">@007}004", ">^", "<@007}004", ">@009}003", ">^", "<@009}003"},
                 "@009}003",
                 Line::Plain},
        EchoCase{"plain_silent_device", {">@007}004", ">^"}, "", Line::Unknown}),
    test::RowName{});

// The guarantee that matters: a line with no device behind it hands on nothing, however its
// echo is cut, however late, and whatever is sent meanwhile.
TEST(EchoFilter, ALoopbackPlugNeverSpeaksForADevice)
{
    const std::vector<std::string> sends{"@007}004", "^", "^", "@255}006", "^", "@007}004", "^"};
    std::string line;
    for (const auto& s : sends)
        line += s;
    // Up to every send out before the first echo byte comes back.
    for (std::size_t lead = 1; lead <= sends.size(); ++lead) {
        EchoFilter filter;
        std::size_t sent = 0;
        std::size_t echoed = 0;
        std::string heard;
        std::size_t sentBytes = 0;
        for (; sent < lead; ++sent) {
            filter.sent(sends[sent]);
            sentBytes += sends[sent].size();
        }
        while (echoed < line.size()) {
            const std::size_t upTo = std::min(sentBytes, echoed + 3);
            heard += filter.received(std::string_view(line).substr(echoed, upTo - echoed));
            echoed = upTo;
            if (sent < sends.size()) {
                filter.sent(sends[sent]);
                sentBytes += sends[sent++].size();
            }
        }
        EXPECT_EQ(heard, "") << lead << " sent ahead";
        EXPECT_EQ(filter.line(), Line::Echoes) << lead << " sent ahead";
    }
}

// A slow return path brings what the last port owed to the next one: the frame's echo is
// still never the device's there, and a plain proof on the next port waits for a report that
// cannot be that echo.
TEST(EchoFilter, AnEchoOwedWhenThePortClosesIsLookedForOnTheNext)
{
    EchoFilter filter;
    filter.sent("@007}004");
    filter.reset();
    EXPECT_EQ(filter.heldBytes(), 0U);
    EXPECT_EQ(filter.line(), Line::Unknown);
    EXPECT_EQ(filter.looseEchoes(), 1U);
    filter.sent("^");
    EXPECT_EQ(filter.received("@007}0"), "");
    EXPECT_EQ(filter.received("04"), "") << "the old echo, while the new ask is owed";
    EXPECT_EQ(filter.line(), Line::Unknown) << "an echo proves nothing";
    EXPECT_EQ(filter.received("^@017}002"), "@017}002");
    EXPECT_EQ(filter.line(), Line::Echoes);
    EXPECT_EQ(filter.looseEchoes(), 0U);
}

// A late answer can pass for a plain line's; the "^" that follows proves the line echoes, and
// the frame sent behind the proof is then looked for wherever it comes.
TEST(EchoFilter, APlainProofWithdrawnByAnAskEchoKeepsTheFramesSentSince)
{
    EchoFilter filter;
    filter.sent("^");
    EXPECT_EQ(filter.received("^"), "");
    filter.reset(); // its answer still on the way
    filter.sent("^");
    EXPECT_EQ(filter.received("@005}002"), "@005}002") << "the first port's answer, late";
    EXPECT_EQ(filter.line(), Line::Plain);
    filter.sent("@007}004");
    EXPECT_EQ(filter.received("^"), "") << "the second ask's echo";
    EXPECT_EQ(filter.line(), Line::Unknown);
    EXPECT_EQ(filter.received("@007}004"), "");
    filter.sent("^");
    EXPECT_EQ(filter.received("^@007}004"), "@007}004");
}

// A send the port reports failed may have gone out in part or whole: its echo is looked for
// out of its place, and the device's report after it is taken.
TEST(EchoFilter, ASendThatFailedMayStillEcho)
{
    EchoFilter filter;
    filter.sent("^");
    filter.sent("@007}004");
    filter.unsent("@007}004");
    EXPECT_EQ(filter.looseEchoes(), 1U);
    EXPECT_EQ(filter.received("@007}004"), "");
    EXPECT_EQ(filter.received("@007}004"), "@007}004");
}

TEST(EchoFilter, AReportCutShortWaitsUntilItEnds)
{
    EchoFilter filter;
    filter.sent("@007}004");
    filter.sent("^");
    EXPECT_EQ(filter.received("@00"), "");
    EXPECT_EQ(filter.heldBytes(), 3U);
    EXPECT_EQ(filter.received("5}002"), "@005}002");
    EXPECT_EQ(filter.heldBytes(), 0U);
}

TEST(EchoFilter, AFloodBehindAnEchoPassesAsItComes)
{
    EchoFilter filter;
    filter.sent("@007}004");
    EXPECT_EQ(filter.received("@007}004"), "");
    const std::string flood(4096, 'x');
    EXPECT_EQ(filter.received(flood), flood);
    EXPECT_EQ(filter.heldBytes(), 0U);
}

// More sends out than are looked for before the first echo comes back: the echoes of the asks
// forgotten for the cap come first, in order, and are no reason to give up the frames still
// looked for, whose echoes follow (the fuzzer's find).
TEST(EchoFilter, AnEchoLaggingPastTheCapStillNeverSpeaksForADevice)
{
    EchoFilter filter;
    std::string line;
    const auto send = [&](const std::string& bytes) {
        filter.sent(bytes);
        line += bytes;
    };
    for (int i = 0; i < 14; ++i)
        send("^");
    send("@001}007");
    send("@000}041");
    for (int i = 0; i < 300; ++i)
        send("^");
    send("@005}005");
    for (std::size_t at = 0; at < line.size(); at += 8)
        EXPECT_EQ(filter.received(std::string_view(line).substr(at, 8)), "") << "at " << at;
    EXPECT_NE(filter.line(), Line::Plain);
}

TEST(EchoFilter, AskingForEverOnASilentLineKeepsLittle)
{
    EchoFilter filter;
    filter.sent("@007}004");
    for (int tick = 0; tick < 100000; ++tick)
        filter.sent("^");
    // The frame's echo, still looked for, and the device's answer right behind it.
    EXPECT_EQ(filter.received("@007}004^"), "");
    EXPECT_EQ(filter.line(), Line::Echoes);
}

} // namespace
} // namespace brenhollow
