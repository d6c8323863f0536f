// The window and the companion on a model of the physical line, over seeded cases: each seed
// draws its lines, their devices, delays, noise and cuts, and what the user or the world does
// when. A failing seed prints its case and replays alone:
//   BRENHOLLOW_MODEL_SEED=N model_tests --gtest_filter='*window*'
// BRENHOLLOW_MODEL_CASES sets how many seeds a run takes, BRENHOLLOW_MODEL_FIRST the first
// (1 unless told: other seeds than the suite's).
#include "device_session.h"
#include "fake_view.h"
#include "line_model.h"
#include "row_name.h"
#include "wired_link.h"

#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using namespace test;

struct Property
{
    const char* name;
    Verdict (*run)(Choices&);
};

std::uint64_t fromEnvironment(const char* name, std::uint64_t otherwise)
{
    const char* value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : otherwise;
}

class LineModel : public testing::TestWithParam<Property>
{
};

TEST_P(LineModel, PropertiesHoldOverSeededCases)
{
    const std::uint64_t only = fromEnvironment("BRENHOLLOW_MODEL_SEED", 0);
    const std::uint64_t first = only ? only : fromEnvironment("BRENHOLLOW_MODEL_FIRST", 1);
    const std::uint64_t last =
        only ? only : first - 1 + fromEnvironment("BRENHOLLOW_MODEL_CASES", 100000);
    for (std::uint64_t seed = first; seed <= last; ++seed) {
        SeededChoices choices(seed);
        const Verdict verdict = GetParam().run(choices);
        ASSERT_TRUE(verdict.failure.empty())
            << GetParam().name << ", seed " << seed << ": " << verdict.failure << "\n"
            << verdict.story << "replay: BRENHOLLOW_MODEL_SEED=" << seed
            << " model_tests --gtest_filter='*" << GetParam().name << "*'";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, LineModel,
                         testing::Values(Property{"window", runWindowCase},
                                         Property{"companion", runCompanionCase}),
                         RowName{});

// Cases the issue reports named, each on a line set up by hand, cut nowhere.
class ChosenLine : public testing::Test
{
protected:
    PhysicalLine& lineOf(PhysicalLine::Setup setup)
    {
        line = std::make_unique<PhysicalLine>(time, first, setup, "line", order);
        return *line;
    }
    void framesOn(ComPort& port)
    {
        QObject::connect(
            &port, &ComPort::sending, &port,
            [this](std::string_view bytes) { frames += bytes.size() == 8 ? 1 : 0; },
            Qt::DirectConnection);
    }

    // The window's controller on @p line, connected.
    struct Window
    {
        explicit Window(PhysicalLine& line)
        {
            line.attach(port);
            wired.controller.Connect1Click();
        }
        FakeComPort port;
        FakeView view;
        WiredLink wired{port, view};
    };

    ManualTime time;
    FirstChoices first;
    std::uint64_t order = 0;
    std::unique_ptr<PhysicalLine> line;
    int frames = 0;
};

using namespace std::chrono_literals;

// A gateway whose answers take 1.3 s to come back, a device that stores its settings in
// 300 ms: every quick ask's answer comes after the ask a second on went out, and still one
// frame.
TEST_F(ChosenLine, ASlowReturnPathGetsTheFrameOnce)
{
    PhysicalLine::Setup setup;
    setup.applies = PhysicalLine::Applies::Later;
    setup.applyDelay = 300ms;
    setup.returnDelay = 1300ms;
    PhysicalLine& plain = lineOf(setup);
    auto owned = std::make_unique<FakeComPort>();
    framesOn(*owned);
    plain.attach(*owned);
    cli::DeviceSession session(QStringLiteral("ttyMODEL"), std::move(owned),
                               cli::WriteRequest{30, BusRate::ofCode(4)}, 10s, time);
    session.start();
    for (int step = 0; step < 200 && !session.finished(); ++step)
        time.advance(50ms);
    EXPECT_TRUE(session.outcome().confirmed) << session.outcome().error.toStdString();
    EXPECT_EQ(frames, 1);
}

// No device behind an echoing line whose echo comes 400 ms late, and one stray "^" right
// after the frame: the echo is still never the device's.
TEST_F(ChosenLine, AStrayAskBeforeALateEchoConfirmsNothing)
{
    PhysicalLine::Setup setup;
    setup.echoes = true;
    setup.device = false;
    setup.returnDelay = 400ms;
    PhysicalLine& loopback = lineOf(setup);
    auto owned = std::make_unique<FakeComPort>();
    FakeComPort& port = *owned;
    loopback.attach(port);
    QObject::connect(
        &port, &ComPort::sending, &port,
        [&](std::string_view bytes) {
            if (bytes.size() == 8)
                loopback.inject("^");
        },
        Qt::DirectConnection);
    cli::DeviceSession session(QStringLiteral("ttyMODEL"), std::move(owned),
                               cli::WriteRequest{159, BusRate::ofCode(3)}, 10s, time);
    session.start();
    for (int step = 0; step < 250 && !session.finished(); ++step)
        time.advance(50ms);
    ASSERT_TRUE(session.finished());
    EXPECT_FALSE(session.outcome().confirmed);
    EXPECT_EQ(session.outcome().kind, FailureKind::Echo) << session.outcome().error.toStdString();
}

// The window, an echoing line with the echo 0.8 or 1.5 s late and a device that keeps its
// settings: Write, DISCONNECT and CONNECT while the echo is on its way. The old echo proves
// nothing on the new connection, and the write is never called done.
TEST_F(ChosenLine, AReconnectLetsNoOldEchoConfirm)
{
    for (const auto delay : {800ms, 1500ms}) {
        PhysicalLine::Setup setup;
        setup.echoes = true;
        setup.applies = PhysicalLine::Applies::Never;
        setup.address = 17;
        setup.returnDelay = delay;
        Window on(lineOf(setup));
        FakeView& view = on.view;
        WiredLink& window = on.wired;
        view.address = 7;
        view.rate = 1;
        window.controller.btWriteDataClick();
        time.advance(100ms);
        window.controller.Connect1Click();
        window.controller.Connect1Click();
        for (int tick = 0; tick < 10; ++tick) {
            time.advance(1s);
            if (view.timerEnabled)
                window.controller.Timer1Timer();
        }
        EXPECT_TRUE(view.boxes.filter(QStringLiteral("Downloaded")).isEmpty()) << delay.count();
        EXPECT_EQ(view.address, 17) << delay.count();
        EXPECT_EQ(window.controller.state().WritePending, 1);
    }
}

// A slow plain line: an answer that left the device before it heard the frame, of the very
// settings now written, comes back after the frame, while the device holds others. It answers
// an ask made before the frame, and confirms nothing.
TEST_F(ChosenLine, ALateAnswerFromBeforeTheWriteConfirmsNothing)
{
    PhysicalLine::Setup setup;
    setup.applies = PhysicalLine::Applies::Later;
    setup.applyDelay = 1500ms;
    setup.returnDelay = 800ms;
    setup.address = 5;
    setup.rateCode = 1;
    PhysicalLine& slow = lineOf(setup);
    Window on(slow);
    FakeView& view = on.view;
    WiredLink& window = on.wired;
    const auto write = [&](int address, int rateIndex) {
        view.address = address;
        view.rate = rateIndex;
        window.controller.btWriteDataClick();
    };
    write(87, 1); // stored at 1.5 s
    for (int step = 1; step <= 30; ++step) {
        time.advance(100ms);
        if (step % 10 == 0 && view.timerEnabled)
            window.controller.Timer1Timer();
        if (step == 14)
            window.controller.btReadDataClick(); // answered with 5/1, back at 2.2 s
        if (step == 16)
            write(5, 0); // stored at 3.1 s
        if (slow.address() != 5) {
            EXPECT_TRUE(view.boxes.filter(QStringLiteral("Downloaded")).isEmpty())
                << "at " << step * 100 << " ms, the device holding " << slow.address();
        }
    }
}

} // namespace
} // namespace brenhollow
