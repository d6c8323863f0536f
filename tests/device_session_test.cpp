#include "device_session.h"
#include "fake_line.h"
#include "manual_time.h"
#include "row_name.h"
#include "simulated_device.h"
#include "wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace brenhollow::cli {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// One session against the tests' device, on time that moves only when the test says: each
// step is a tick or a deadline, and what it sent is counted at the device.
class Session : public testing::Test
{
protected:
    void begin(std::optional<WriteRequest> write, std::chrono::milliseconds limit = 3s)
    {
        session = std::make_unique<DeviceSession>(device.portPath(), write, limit, time);
        QObject::connect(&device, &SimulatedDevice::exchanged, &device,
                         [this](const QByteArray& in, const QByteArray& out) {
                             taken += static_cast<std::uint64_t>(in.size());
                             sent += static_cast<std::uint64_t>(out.size());
                         });
        session->start();
        quiesce();
    }
    // Until the device has read all it was sent and the session, while it runs, all the device
    // answered.
    void quiesce()
    {
        ASSERT_TRUE(waitFor([&] {
            return taken == session->sentBytes() &&
                   (session->finished() || sent == session->receivedBytes());
        })) << "device took "
            << taken << " of " << session->sentBytes() << ", sent " << sent
            << ", of which the session took " << session->receivedBytes();
    }
    // The device answers each ask before the next timer falls due, as it would on a line: a
    // burst of asks all at once would end in the session's close, whose purge drops what the
    // device had not read yet.
    void advance(std::chrono::milliseconds span)
    {
        time.advance(span, [this] { quiesce(); });
        quiesce();
    }

    test::ManualTime time;
    SimulatedDevice device;
    std::uint64_t taken = 0; // by the device
    std::uint64_t sent = 0;  // by the device
    std::unique_ptr<DeviceSession> session;
};

TEST_F(Session, ReadAsksOncePerSecondSaysSoAndEndsAtItsLimit)
{
    device.setSilent(true);
    begin(std::nullopt);
    QSignalSpy waits(session.get(), &DeviceSession::waiting);
    EXPECT_EQ(device.readRequests(), 1);
    EXPECT_EQ(session->secondsLeft(), 3);

    advance(999ms);
    EXPECT_EQ(device.readRequests(), 1);
    EXPECT_EQ(waits.size(), 0);
    advance(1ms);
    EXPECT_EQ(device.readRequests(), 2);
    EXPECT_EQ(waits.size(), 1);
    EXPECT_EQ(session->secondsLeft(), 2);
    advance(1s);
    EXPECT_EQ(device.readRequests(), 3);
    EXPECT_FALSE(session->finished());

    advance(1s);
    ASSERT_TRUE(session->finished());
    EXPECT_EQ(session->outcome().status, Status::NoAnswer);
    EXPECT_EQ(session->outcome().error,
              device.portPath() +
                  QStringLiteral(": the device did not answer within 3 s; no byte came back: is "
                                 "the device powered, connected to this port, and TX and RX not "
                                 "swapped?"));
    EXPECT_EQ(session->outcome().kind, FailureKind::Silent);
    EXPECT_EQ(device.readRequests(), 3) << "asked again at its limit";
}

// A write to a device that does not answer says it waits once a second too, its first second
// included, when the settings go and it asks quickly behind them: a terminal shows progress.
TEST_F(Session, AWriteToASilentDeviceSaysItWaitsOnceASecond)
{
    device.setSilent(true);
    begin(WriteRequest{7, BusRate::ofIndex(2)});
    QSignalSpy waits(session.get(), &DeviceSession::waiting);
    advance(1s);
    EXPECT_EQ(device.writeFrames(), 1) << "sent a second on all the same";
    EXPECT_EQ(waits.size(), 1);
    advance(999ms);
    EXPECT_EQ(waits.size(), 1) << "not for each quick ask";
    advance(1ms);
    EXPECT_EQ(waits.size(), 2);
}

TEST_F(Session, ReadEndsAtTheFirstReportWithoutTimePassing)
{
    device.setAddress(200);
    device.setRateCode(6);
    begin(std::nullopt);
    ASSERT_TRUE(session->finished());
    EXPECT_EQ(session->outcome().status, Status::Done);
    EXPECT_EQ(session->outcome().address, 200);
    EXPECT_EQ(session->outcome().rate, BusRate::ofCode(6));
}

// A device that reports its old settings right after a frame may still be storing them: it is
// asked again quickly, and sent the frame again only for a report asked a second after it.
TEST_F(Session, ARefusingDeviceIsSentTheFrameAgainOnlyOnceSettled)
{
    device.setRefusing(true); // keeps address 5, rate 9600
    begin(WriteRequest{6, BusRate::ofIndex(3)});
    EXPECT_EQ(device.writeFrames(), 1);
    EXPECT_EQ(device.readRequests(), 2) << "one ask before the frame, one right behind it";

    for (int step = 1; step < 20; ++step)
        advance(kFollowUp);
    EXPECT_EQ(device.writeFrames(), 1) << "sent again while the device may be storing it";
    EXPECT_GT(device.readRequests(), 10) << "no quick asks after the frame";

    advance(kFollowUp); // a second after the frame
    EXPECT_EQ(device.writeFrames(), 2);
    EXPECT_FALSE(session->finished());

    advance(2s);
    ASSERT_TRUE(session->finished());
    EXPECT_EQ(session->outcome().status, Status::NoAnswer);
    EXPECT_FALSE(session->outcome().confirmed);
    EXPECT_EQ(session->outcome().address, 5) << "the address takes part in the confirmation";
    EXPECT_EQ(session->outcome().rate, BusRate::ofCode(4));
}

// The report is the frame's own bytes, which the line's echo would be too: the ask before the
// frame has proven the line plain, so no time need pass.
TEST_F(Session, WriteIsConfirmedByTheFirstReportOfBothSettings)
{
    begin(WriteRequest{42, BusRate::ofIndex(5)});
    ASSERT_TRUE(session->finished());
    EXPECT_TRUE(session->outcome().confirmed);
    EXPECT_EQ(session->outcome().status, Status::Done);
    EXPECT_EQ(device.writeFrames(), 1);
    EXPECT_EQ(device.address(), 42);
    EXPECT_EQ(device.rateCode(), 6);
}

// The companion on every kind of line: what the line sends back of the frame and the asks never
// reads or confirms anything; behind an echoing adapter the device works as on a plain line.
struct LineCase
{
    const char* name;
    bool echo;
    bool silent;
    bool refusing;
    int oldReports; // reports of the old rate before the device has stored the frame
    bool write;
    Status status;
    const char* kind;
    bool confirmed;
    int framesAtLeast;
};

class OnLine : public Session, public testing::WithParamInterface<LineCase>
{
};

TEST_P(OnLine, OnlyTheDeviceConfirms)
{
    const LineCase& row = GetParam();
    device.setEcho(row.echo);
    device.setSilent(row.silent);
    device.setRefusing(row.refusing);
    device.reportRateFor(2, row.oldReports);
    begin(row.write ? std::optional(WriteRequest{7, BusRate::ofIndex(2)}) : std::nullopt);
    for (int step = 0; step < 80 && !session->finished(); ++step)
        advance(kFollowUp);
    ASSERT_TRUE(session->finished());
    EXPECT_EQ(session->outcome().status, row.status);
    EXPECT_EQ(failureKindName(session->outcome().kind), QLatin1String(row.kind));
    EXPECT_EQ(session->outcome().confirmed, row.confirmed);
    EXPECT_GE(device.writeFrames(), row.framesAtLeast);
    if (row.confirmed) {
        EXPECT_EQ(device.writeFrames(), 1);
    }
    if (row.silent) {
        EXPECT_FALSE(session->outcome().address) << "read from the line's echo";
        EXPECT_EQ(session->outcome().error,
                  device.portPath() +
                      QStringLiteral(": the line echoes what is sent and no device answered "
                                     "within 3 s"));
    } else {
        EXPECT_EQ(session->outcome().address, row.write && !row.refusing ? 7 : 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OnLine,
    testing::Values(
        LineCase{"plain_read", false, false, false, 0, false, Status::Done, "", false, 0},
        LineCase{"plain_write", false, false, false, 0, true, Status::Done, "", true, 1},
        LineCase{"loopback_read", true, true, false, 0, false, Status::NoAnswer, "echo", false, 0},
        LineCase{"loopback_write", true, true, false, 0, true, Status::NoAnswer, "echo", false, 1},
        LineCase{"echoing_adapter_read", true, false, false, 0, false, Status::Done, "", false, 0},
        LineCase{"echoing_adapter_takes", true, false, false, 0, true, Status::Done, "", true, 1},
        LineCase{"echoing_adapter_keeps", true, false, true, 0, true, Status::NoAnswer, "refused",
                 false, 2},
        // Old reports for the first asks: still storing, not sent again.
        LineCase{"echoing_adapter_slow_to_store", true, false, false, 5, true, Status::Done, "",
                 true, 1}),
    test::RowName{});

// Echoes and answers as late as adapters and networks make them, on the driven clock: no echo
// confirms a write, kind "echo" where nothing but the line answered, and behind every line a
// device that takes the frame confirms it.
struct LateCase
{
    const char* name;
    test::FakeLine::Kind line;
    int delayMs;
};

class SessionOnALateLine : public testing::TestWithParam<LateCase>
{
};

TEST_P(SessionOnALateLine, OnlyTheDeviceConfirms)
{
    const LateCase& row = GetParam();
    test::ManualTime time;
    auto owned = std::make_unique<test::FakeComPort>();
    test::FakeComPort& port = *owned;
    test::FakeLine line(port, time, row.line, std::chrono::milliseconds{row.delayMs});
    DeviceSession session(QStringLiteral("ttySIM0"), std::move(owned),
                          WriteRequest{7, BusRate::ofIndex(3)}, 5s, time);
    session.start();
    for (int step = 0; step < 120 && !session.finished(); ++step)
        time.advance(50ms);
    ASSERT_TRUE(session.finished());
    const Outcome& outcome = session.outcome();
    if (!row.line.device) {
        EXPECT_EQ(outcome.status, Status::NoAnswer);
        EXPECT_EQ(outcome.kind, FailureKind::Echo) << outcome.error.toStdString();
        EXPECT_FALSE(outcome.confirmed);
        EXPECT_FALSE(outcome.address);
        return;
    }
    EXPECT_EQ(outcome.status, Status::Done) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.confirmed);
    EXPECT_EQ(line.address, 7);
    EXPECT_EQ(line.rateCode, 4);
    EXPECT_EQ(line.framesTaken, 1);
}

std::vector<LateCase> lateCases()
{
    static const std::vector<std::pair<const char*, test::FakeLine::Kind>> lines{
        {"loopback", {true, false}}, {"echoing_adapter", {true, true}}, {"plain", {false, true}}};
    static const std::vector<int> delays{0, 10, 40, 60, 100, 250, 500, 1500};
    static std::vector<std::string> names;
    std::vector<LateCase> rows;
    if (names.empty()) {
        for (const auto& [name, kind] : lines)
            for (const int delay : delays)
                names.push_back(std::string(name) + "_" + std::to_string(delay) + "ms");
    }
    std::size_t at = 0;
    for (const auto& [name, kind] : lines)
        for (const int delay : delays)
            rows.push_back({names[at++].c_str(), kind, delay});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Delays, SessionOnALateLine, testing::ValuesIn(lateCases()),
                         test::RowName{});

} // namespace
} // namespace brenhollow::cli
