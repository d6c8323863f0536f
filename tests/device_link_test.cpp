#include "device_link.h"
#include "fake_com_port.h"
#include "row_name.h"
#include "write_confirmation.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brenhollow {

void PrintTo(const Report& report, std::ostream* out)
{
    *out << "{" << report.address << ", " << report.rate.code() << " at " << report.offset << "}";
}

namespace {

using namespace std::chrono_literals;
using Clock = WriteConfirmation::Clock;

// A report as the device sends it, its rate by the code on the wire.
Report report(std::int32_t address, std::int32_t rateCode, std::uint64_t offset)
{
    return {address, BusRate::ofCode(rateCode), offset};
}

// Settings by the rate list's index.
WriteConfirmation::Settings settings(std::optional<std::int32_t> address, std::int32_t rateIndex)
{
    return {address, BusRate::ofIndex(rateIndex)};
}

// What one run of a stream through the link gave.
struct Heard
{
    std::vector<std::string> addressPayloads;
    std::vector<std::string> ratePayloads;
    std::vector<Report> reports;
};

// Cuts: the lengths of the chunks, the last one taking the rest.
Heard hear(std::string_view stream, const std::vector<std::size_t>& cuts)
{
    test::FakeComPort port;
    Heard heard;
    DeviceLink link(port, {[&](const Packet& p) { heard.addressPayloads.emplace_back(p.payload); },
                           [&](const Packet& p) { heard.ratePayloads.emplace_back(p.payload); },
                           [&](const Report& r) { heard.reports.push_back(r); },
                           {}});
    std::size_t at = 0;
    for (const std::size_t length : cuts) {
        port.receive(stream.substr(at, length));
        at += length;
    }
    port.receive(stream.substr(at));
    EXPECT_EQ(link.receivedBytes(), stream.size());
    return heard;
}

// Every way of cutting the stream into two or three chunks, and byte by byte.
std::vector<std::vector<std::size_t>> everyCut(std::size_t size)
{
    std::vector<std::vector<std::size_t>> cuts{{}, std::vector<std::size_t>(size, 1)};
    for (std::size_t i = 0; i <= size; ++i) {
        cuts.push_back({i});
        for (std::size_t j = 0; i + j <= size; ++j)
            cuts.push_back({i, j});
    }
    return cuts;
}

struct StreamCase
{
    const char* name;
    const char* stream;
    std::vector<Report> reports;
};

class ReportsInWireOrder : public testing::TestWithParam<StreamCase>
{
};

TEST_P(ReportsInWireOrder, WhateverTheChunks)
{
    const std::string stream = GetParam().stream;
    const Heard whole = hear(stream, {});
    EXPECT_EQ(whole.reports, GetParam().reports);
    for (const auto& cuts : everyCut(stream.size())) {
        const Heard cut = hear(stream, cuts);
        ASSERT_EQ(cut.reports, whole.reports) << "cut after " << testing::PrintToString(cuts);
        ASSERT_EQ(cut.addressPayloads, whole.addressPayloads);
        ASSERT_EQ(cut.ratePayloads, whole.ratePayloads);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReportsInWireOrder,
    testing::Values(
        StreamCase{"one_report", "@005}004", {report(5, 4, 0)}},
        StreamCase{
            "two_reports_in_one_chunk", "@005}003@007}004", {report(5, 3, 0), report(7, 4, 8)}},
        StreamCase{"pairs_not_crossed", "@001}001@002}002", {report(1, 1, 0), report(2, 2, 8)}},
        StreamCase{"noise_around", "xx@005}004\r\n", {report(5, 4, 2)}},
        // A byte between the packets: the two are no report.
        StreamCase{"noise_between_packets", "@005x}004@006}002", {report(6, 2, 9)}},
        StreamCase{"lone_rate_packet", "}004@005}003", {report(5, 3, 4)}},
        StreamCase{"lone_address_packet", "@005@006}002", {report(6, 2, 4)}},
        // The half packet takes the next start character as payload.
        StreamCase{"half_packet_first", "@0@005}004", {}},
        StreamCase{"payload_not_a_number", "@abc}004@001}0x2", {report(1, 2, 8)}},
        StreamCase{"rate_mark_inside_address", "@0}0}004", {}}),
    test::RowName{});

// A NUL is a byte like any other; a stream with one cannot be a row of C strings.
TEST(ReportsInWireOrder, NulBytesAreBytesLikeAnyOther)
{
    const std::string stream("\0@005}004\0@006}\0\0\0", 19);
    for (const auto& cuts : everyCut(stream.size()))
        ASSERT_EQ(hear(stream, cuts).reports, (std::vector<Report>{report(5, 4, 1)}));
}

// The companion's decision over a stream: the first frame goes out once `sentAt` bytes have
// arrived, again right behind every report that says something else; does the write end
// confirmed, however the bytes are cut?
struct DecisionCase
{
    const char* name;
    const char* stream;
    std::size_t sentAt;
    int address;
    int rateIndex;
    bool confirmed;
    int framesAtLeast;
};

struct Decided
{
    bool confirmed = false;
    int frames = 1;
};

Decided decide(const DecisionCase& row, const std::vector<std::size_t>& cuts)
{
    test::FakeComPort port;
    WriteConfirmation confirmation({std::nullopt, std::nullopt, 0ms});
    Decided decided;
    const WriteConfirmation::Settings wanted = settings(row.address, row.rateIndex);
    DeviceLink link(port,
                    {{},
                     {},
                     [&](const Report& r) {
                         if (decided.confirmed)
                             return;
                         switch (confirmation.reported({r.address, r.rate}, wanted, r.offset)) {
                         case WriteConfirmation::OnReport::Confirmed:
                             decided.confirmed = true;
                             break;
                         case WriteConfirmation::OnReport::SendAgain:
                             ++decided.frames;
                             confirmation.frameSent(r.offset + kFrameSize);
                             confirmation.asked({}, r.offset + kFrameSize);
                             break;
                         case WriteConfirmation::OnReport::Stale:
                         case WriteConfirmation::OnReport::Noted:
                             break;
                         }
                     },
                     {}});
    const std::string stream = row.stream;
    std::size_t at = 0;
    bool sent = false;
    if (row.sentAt > 0)
        confirmation.asked({}, 0); // what a report begun before the frame answers
    const auto deliver = [&](std::size_t length) {
        // The first frame goes out at its place in the stream, however the chunks fall.
        if (!sent && at + length > row.sentAt) {
            const std::size_t before = row.sentAt - at;
            port.receive(std::string_view(stream).substr(at, before));
            at += before;
            length -= before;
            confirmation.frameSent(link.streamPosition());
            // The companion asks right behind the frame.
            confirmation.asked({}, link.streamPosition());
            sent = true;
        }
        port.receive(std::string_view(stream).substr(at, length));
        at += length;
    };
    for (const std::size_t length : cuts)
        deliver(length);
    deliver(stream.size() - at);
    if (!sent) {
        confirmation.frameSent(link.streamPosition());
        confirmation.asked({}, link.streamPosition());
    }
    return decided;
}

class CompanionDecision : public testing::TestWithParam<DecisionCase>
{
};

TEST_P(CompanionDecision, WhateverTheChunks)
{
    const std::string stream = GetParam().stream;
    for (const auto& cuts : everyCut(stream.size())) {
        const Decided decided = decide(GetParam(), cuts);
        ASSERT_EQ(decided.confirmed, GetParam().confirmed)
            << "cut after " << testing::PrintToString(cuts);
        ASSERT_GE(decided.frames, GetParam().framesAtLeast);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CompanionDecision,
    testing::Values(DecisionCase{"takes_it", "@007}003", 0, 7, 2, true, 1},
                    // Neither report is 7 / 4800: no pair made of the two may confirm it.
                    DecisionCase{"two_reports_neither_written", "@005}003@007}004", 0, 7, 2, false,
                                 2},
                    DecisionCase{"wrong_then_right", "@005}003@007}003", 0, 7, 2, true, 2},
                    DecisionCase{"address_differs", "@006}003", 0, 7, 2, false, 2},
                    DecisionCase{"rate_differs", "@007}004", 0, 7, 2, false, 2},
                    // Begun before the frame and ended after it: it answers an earlier question.
                    DecisionCase{"report_across_the_frame", "@007}003", 3, 7, 2, false, 1},
                    DecisionCase{"across_then_fresh", "@007}003@007}003", 3, 7, 2, true, 1},
                    DecisionCase{"noise_between_the_packets", "@007x}003", 0, 7, 2, false, 1},
                    DecisionCase{"half_packets_and_noise", "@0@@007}003zz}00", 0, 7, 2, false, 1},
                    DecisionCase{"after_noise_and_a_lone_rate", "q}003@007}003", 0, 7, 2, true, 1}),
    test::RowName{});

// The policy itself, on a clock the test drives.
TEST(WriteConfirmation, WindowConfirmsBothSettingsFromAReportAfterTheWrite)
{
    WriteConfirmation window({std::nullopt, std::nullopt, 0ms});
    const WriteConfirmation::Settings list = settings(5, 3);
    EXPECT_EQ(window.state().ReportedRateIndex, 0);
    EXPECT_EQ(window.reported(settings(std::nullopt, 3), list), WriteConfirmation::OnReport::Noted);
    EXPECT_EQ(window.tick(list, {}), WriteConfirmation::OnTick::Stop) << "idle: the rate alone";
    window.asked({}, 0); // two Reads before the write
    window.asked({}, 0);
    window.setFrame("@005}004");
    window.frameSent(16);
    EXPECT_TRUE(window.pending());
    EXPECT_EQ(window.state().ReportedRateIndex, kAwaitingRateReport);
    EXPECT_EQ(window.tick(list, {}), WriteConfirmation::OnTick::Ask);
    EXPECT_EQ(window.reported(settings(5, 3), list, 8), WriteConfirmation::OnReport::Stale)
        << "begun before the frame";
    // Its answer, brought back late by a slow path after the frame: it left the device before
    // the device heard the frame, and confirms nothing.
    window.asked({}, 16);
    EXPECT_EQ(window.reported(settings(5, 3), list, 16), WriteConfirmation::OnReport::Noted);
    for (std::uint64_t at = 24; at <= 48; at += 8)
        window.asked({}, at);
    EXPECT_EQ(window.reported(settings(std::nullopt, 1), list, 24),
              WriteConfirmation::OnReport::SendAgain);
    // The rate written from a packet on its own says nothing of the address: ask on.
    EXPECT_EQ(window.reported(settings(std::nullopt, 3), list, 28),
              WriteConfirmation::OnReport::Noted);
    EXPECT_EQ(window.tick(list, {}), WriteConfirmation::OnTick::Ask);
    // A device that kept its address is not done.
    EXPECT_EQ(window.reported(settings(99, 3), list, 32), WriteConfirmation::OnReport::SendAgain);
    EXPECT_EQ(window.tick(list, {}), WriteConfirmation::OnTick::Ask);
    EXPECT_EQ(window.reported(settings(5, 3), list, 40), WriteConfirmation::OnReport::Confirmed);
    EXPECT_TRUE(window.pending()) << "pending until the confirmation has been shown";
    window.confirmed();
    EXPECT_FALSE(window.pending());
    EXPECT_EQ(window.tick(list, Clock::time_point{} + 1000h), WriteConfirmation::OnTick::Stop);
}

TEST(WriteConfirmation, LimitComesFromTheClockItIsGiven)
{
    WriteConfirmation companion({1500ms, std::nullopt, 0ms});
    const Clock::time_point start{10s};
    const WriteConfirmation::Settings wanted = settings(7, 2);
    EXPECT_FALSE(companion.timeLeft(start)) << "no clock before start";
    companion.start(start);
    companion.frameSent(0);
    companion.asked(start, 0);
    companion.asked(start, 0);
    EXPECT_EQ(companion.timeLeft(start), 1500ms);
    EXPECT_EQ(companion.tick(wanted, start + 1s), WriteConfirmation::OnTick::Ask);
    EXPECT_EQ(companion.timeLeft(start + 1499ms + 1us), 1ms) << "rounded up";
    EXPECT_EQ(companion.tick(wanted, start + 1500ms), WriteConfirmation::OnTick::TimedOut);
    EXPECT_EQ(companion.timeLeft(start + 1h), 0ms);
    // A rate report alone (no address) never confirms both.
    EXPECT_EQ(companion.reported(settings(std::nullopt, 2), wanted, 0),
              WriteConfirmation::OnReport::Noted);
    EXPECT_EQ(companion.reported(settings(7, 2), wanted, 0),
              WriteConfirmation::OnReport::Confirmed);
}

// The companion's pace: asked quickly in the first second after a frame, then once a second;
// the frame goes again only for a report that began after an ask made a second after it.
TEST(WriteConfirmation, AsksQuicklyAfterTheFrameAndSendsAgainOnlyOnceSettled)
{
    WriteConfirmation companion({std::nullopt, 50ms, 1000ms});
    const WriteConfirmation::Settings wanted = settings(7, 2);
    const Clock::time_point frame{5s};
    EXPECT_EQ(companion.nextAsk(frame), 1000ms) << "no write waits yet";
    companion.frameSent(0, frame);
    companion.asked(frame, 0);
    EXPECT_EQ(companion.nextAsk(frame), 50ms);
    EXPECT_EQ(companion.nextAsk(frame + 999ms), 50ms);
    EXPECT_EQ(companion.nextAsk(frame + 1000ms), 1000ms);
    companion.asked(frame + 950ms, 8);
    companion.asked(frame + 1000ms, 16);
    // Answers to the asks at 0 and 950 ms: still storing, perhaps.
    EXPECT_EQ(companion.reported(settings(5, 3), wanted, 0), WriteConfirmation::OnReport::Noted);
    EXPECT_EQ(companion.reported(settings(5, 3), wanted, 8), WriteConfirmation::OnReport::Noted);
    // The answer to the ask a second after the frame still differs: send it again.
    EXPECT_EQ(companion.reported(settings(5, 3), wanted, 16),
              WriteConfirmation::OnReport::SendAgain);
    companion.frameSent(24, frame + 1010ms);
    // A report nobody asked for, right after the new frame: no third frame for it.
    EXPECT_EQ(companion.reported(settings(5, 3), wanted, 24), WriteConfirmation::OnReport::Noted);
    companion.asked(frame + 1060ms, 32);
    EXPECT_EQ(companion.reported(settings(7, 2), wanted, 32),
              WriteConfirmation::OnReport::Confirmed);
}

// A loaded machine: the quick asks went out late and few, the device answered some twice or on
// its own, and every old report waited unread until after the ask a second on. An answer counts
// by the ask it can answer and by where it stands on the stream: none of these sends the frame
// again, and the device's stored settings confirm it once they answer an ask.
TEST(WriteConfirmation, OldReportsReadLateNeverSendTheFrameAgain)
{
    WriteConfirmation companion({std::nullopt, 50ms, 1000ms});
    const WriteConfirmation::Settings wanted = settings(7, 2);
    const Clock::time_point frame{5s};
    companion.frameSent(0, frame);
    companion.asked(frame, 0);
    companion.asked(frame + 1000ms, 40); // five old reports already held by the system
    for (std::uint64_t at = 0; at < 40; at += 8)
        EXPECT_EQ(companion.reported(settings(5, 3), wanted, at),
                  WriteConfirmation::OnReport::Noted)
            << "report at " << at;
    // More reports than asks: this one answers no ask left, and confirms nothing yet.
    EXPECT_EQ(companion.reported(settings(7, 2), wanted, 40), WriteConfirmation::OnReport::Noted);
    companion.asked(frame + 2000ms, 48);
    EXPECT_EQ(companion.reported(settings(7, 2), wanted, 48),
              WriteConfirmation::OnReport::Confirmed);
}

TEST(BusRate, CodesAndIndexesWrapAsTheDevicesArithmeticDoes)
{
    EXPECT_EQ(BusRate::ofCode(4).index(), 3);
    EXPECT_EQ(BusRate::ofCode(0).index(), -1);
    EXPECT_EQ(BusRate::ofCode(std::numeric_limits<std::int32_t>::min()).index(),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(BusRate::ofIndex(std::numeric_limits<std::int32_t>::max()).code(),
              std::numeric_limits<std::int32_t>::min());
    // Nothing selected in the rate list goes out as code 0.
    EXPECT_EQ(BusRate::ofIndex(-1).code(), 0);
    EXPECT_EQ(BusRate::ofCode(4), BusRate::ofIndex(3));
    // Only the six rates of the list have a speed.
    EXPECT_EQ(BusRate::ofCode(1).bitsPerSecond(), 1200);
    EXPECT_EQ(BusRate::ofCode(6).bitsPerSecond(), 38400);
    for (const std::int32_t code : {0, 7, -1, 999, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(BusRate::ofCode(code).bitsPerSecond(), 0) << code;
}

} // namespace
} // namespace brenhollow
