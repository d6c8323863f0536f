#include "device_session.h"
#include "manual_time.h"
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
              device.portPath() + QStringLiteral(": the device did not answer within 3 s"));
    EXPECT_EQ(device.readRequests(), 3) << "asked again at its limit";
}

TEST_F(Session, ReadEndsAtTheFirstReportWithoutTimePassing)
{
    device.setAddress(200);
    device.setRateCode(6);
    begin(std::nullopt);
    ASSERT_TRUE(session->finished());
    EXPECT_EQ(session->outcome().status, Status::Done);
    EXPECT_EQ(session->outcome().address, 200);
    EXPECT_EQ(session->outcome().rateCode, 6);
}

// A device that reports its old settings right after a frame may still be storing them: it is
// asked again quickly, and sent the frame again only for a report asked a second after it.
TEST_F(Session, ARefusingDeviceIsSentTheFrameAgainOnlyOnceSettled)
{
    device.setRefusing(true); // keeps address 5, rate 9600
    begin(WriteRequest{6, 3});
    EXPECT_EQ(device.writeFrames(), 1);
    EXPECT_EQ(device.readRequests(), 1);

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
    EXPECT_EQ(session->outcome().rateCode, 4);
}

// The report is the frame's own bytes: the line's echo, until the "^" sent behind it has not
// come back within its window.
TEST_F(Session, WriteIsConfirmedByTheFirstReportOfBothSettings)
{
    begin(WriteRequest{42, 5});
    EXPECT_FALSE(session->finished());
    advance(EchoFilter::kEchoWindow);
    ASSERT_TRUE(session->finished());
    EXPECT_TRUE(session->outcome().confirmed);
    EXPECT_EQ(session->outcome().status, Status::Done);
    EXPECT_EQ(device.writeFrames(), 1);
    EXPECT_EQ(device.address(), 42);
    EXPECT_EQ(device.rateCode(), 6);
}

} // namespace
} // namespace brenhollow::cli
