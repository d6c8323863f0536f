#include "fake_com_port.h"
#include "fake_line.h"
#include "fake_view.h"
#include "manual_time.h"
#include "port_error.h"
#include "row_name.h"
#include "wired_link.h"

#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using test::FakeComPort;
using test::FakeView;
using Writes = std::vector<std::string>;
using namespace std::chrono_literals;

class Controller : public testing::Test
{
protected:
    void connect()
    {
        link.controller.Connect1Click();
        ASSERT_TRUE(port.connected());
    }
    const ControllerState& state() const { return link.controller.state(); }

    FakeComPort port;
    FakeView view;
    test::ManualTime time;
    test::WiredLink link{port, view};
    SettingsController& controller = link.controller;
};

TEST_F(Controller, ConnectTogglesPortAndCaption)
{
    controller.Connect1Click();
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(view.caption, "&DISCONNECT");
    controller.Connect1Click();
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(view.caption, "&CONNECT");
    EXPECT_TRUE(view.boxes.isEmpty());
}

// Opening and closing fail alike: the three-line box, the caption "&CONNECT", the end.
struct SwitchFailure
{
    const char* name;
    bool connectedBefore;
};

class FailedSwitch : public Controller, public testing::WithParamInterface<SwitchFailure>
{
};

TEST_P(FailedSwitch, ShowsThreeLinesAndEndsProgram)
{
    port.setPort("ttyUSB3");
    if (GetParam().connectedBefore)
        connect();
    port.failOpen = port.failClose = true;
    controller.Connect1Click();
    EXPECT_EQ(view.boxes,
              QStringList{"Error: Can not open com port!\rClose any application that use "
                          "ttyUSB3\ror change Com port."});
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.caption, "&CONNECT");
}

INSTANTIATE_TEST_SUITE_P(Switches, FailedSwitch,
                         testing::Values(SwitchFailure{"open", false},
                                         SwitchFailure{"close", true}),
                         test::RowName{});

TEST_F(Controller, LostDeviceShowsClosedStopsPollingAndKeepsTheWritePending)
{
    connect();
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    port.close(); // the port closes itself when the device goes
    controller.ComPort1Lost(QStringLiteral("The com port was lost (win error code: 5)"));
    EXPECT_EQ(view.boxes, QStringList{"Unhandled: The com port was lost (win error code: 5)"});
    EXPECT_EQ(view.caption, "&CONNECT");
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_EQ(state().WritePending, 1);

    // Connected again, a Read finishes the confirmation. The frame's echo may still come back
    // on the new port, so the first run of its bytes is taken for it.
    connect();
    controller.btReadDataClick();
    port.receive("@005}004");
    EXPECT_EQ(state().WritePending, 1);
    controller.btReadDataClick();
    port.receive("@005}004");
    EXPECT_EQ(view.boxes.back(), "Information: Settings Downloaded.");
    EXPECT_EQ(state().WritePending, 0);
}

// An ask whose answer never came (the device was busy, or the port went with it) takes the
// next report for its own: one that tells what the device held before the frame. That report
// neither confirms nor ends the poll, even where the device held the settings written already.
TEST_F(Controller, AnAnswerToAnAskFromBeforeTheFrameKeepsThePollGoing)
{
    connect();
    controller.btReadDataClick();
    port.receive("@007}004");     // the line answers, and echoes nothing
    controller.btReadDataClick(); // never answered
    view.address = 7;
    view.rate = 3;
    controller.btWriteDataClick();
    controller.Timer1Timer();
    port.receive("@007}004"); // taken for the unanswered ask
    EXPECT_EQ(state().WritePending, 1);
    controller.Timer1Timer();
    EXPECT_TRUE(view.timerEnabled);
    port.receive("@007}004");
    EXPECT_EQ(view.boxes.back(), "Information: Settings Downloaded.");
}

TEST_F(Controller, OwnDisconnectLeavesThePollTimerRunning)
{
    connect();
    view.rate = 3;
    controller.btWriteDataClick();
    controller.Connect1Click();
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_EQ(view.caption, "&CONNECT");
}

TEST_F(Controller, ReadAndWriteNeedAConnection)
{
    view.address = 9;
    view.rate = 2;
    controller.btReadDataClick();
    controller.btWriteDataClick();
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(view.boxes, QStringList(2, "Error: Click on CONNECT first!"));
    // The frame is built and kept although nothing went out.
    EXPECT_EQ(state().WriteCommand, "@009}003");
    EXPECT_EQ(state().WritePending, 0);
    EXPECT_FALSE(view.timerEnabled);
}

TEST_F(Controller, ReadAppliesReportWithoutBox)
{
    connect();
    controller.btReadDataClick();
    EXPECT_EQ(port.writes, Writes{"^"});
    port.receive("@017}003");
    EXPECT_EQ(view.address, 17);
    EXPECT_EQ(view.rate, 2);
    EXPECT_TRUE(view.boxes.isEmpty());
    EXPECT_EQ(state().WritePending, 0);
}

// After a Read, which shows the line plain, the report at the first tick confirms.
TEST_F(Controller, WriteConfirmedByMatchingReport)
{
    connect();
    controller.btReadDataClick();
    port.receive("@005}002");
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    EXPECT_EQ(port.writes, (Writes{"^", "@005}004"}));
    EXPECT_EQ(state().WritePending, 1);
    EXPECT_TRUE(view.timerEnabled);

    time.advance(1s);
    controller.Timer1Timer();
    EXPECT_EQ(port.writes.back(), "^");
    port.receive("@005}004");
    EXPECT_EQ(view.boxes, QStringList{"Information: Settings Downloaded."});
    EXPECT_EQ(state().WritePending, 0);
    EXPECT_EQ(view.rate, 3);

    controller.Timer1Timer();
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_EQ(port.writes.size(), 3U);
}

// Right after CONNECT nothing has shown what the line is: a report with the frame's bytes may
// be its echo, until the next tick's answer shows it came from the device.
TEST_F(Controller, RightAfterConnectTheSecondTickConfirms)
{
    connect();
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    controller.Timer1Timer();
    port.receive("@005}004");
    EXPECT_TRUE(view.boxes.isEmpty());
    controller.Timer1Timer();
    port.receive("@005}004");
    EXPECT_EQ(view.boxes, QStringList{"Information: Settings Downloaded."});
}

// The README's demo with a device that keeps its settings: Read, another address at the same
// rate, Write. The rate alone would call it done; the address keeps the write going, the
// frame goes again, and the box shows the address the device kept.
TEST_F(Controller, ADeviceThatKeepsItsAddressIsNotDone)
{
    test::FakeLine line(port, time, {false, true}, 10ms);
    line.refuses = true;
    connect();
    controller.btReadDataClick();
    time.advance(10ms);
    ASSERT_EQ(view.address, 5);
    view.address = 42;
    controller.btWriteDataClick();
    for (int tick = 0; tick < 3; ++tick) {
        time.advance(1s);
        controller.Timer1Timer();
    }
    time.advance(10ms);
    EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join('|').toStdString();
    EXPECT_EQ(view.address, 5);
    EXPECT_EQ(state().WritePending, 1);
    EXPECT_GE(line.framesTaken, 3) << "the frame again for each report of the old address";
    EXPECT_TRUE(view.timerEnabled);
}

// Another rate picked while the device's report of the frame waits for the line to prove
// itself: the frame again for each report of another rate and a poll a second, nothing more.
TEST_F(Controller, ARatePickedWhileAReportIsHeldSendsTheFrameOnceATick)
{
    test::FakeLine line(port, time, {false, true}, 100ms);
    connect();
    view.address = 7;
    view.rate = 3;
    controller.btWriteDataClick();
    time.advance(1s);
    controller.Timer1Timer();
    time.advance(500ms); // its answer, the frame's bytes, waits
    view.rate = 2;
    for (int tick = 0; tick < 4; ++tick) {
        time.advance(1s);
        if (view.timerEnabled)
            controller.Timer1Timer();
    }
    time.advance(1s);
    EXPECT_LE(line.framesTaken, 1 + 5) << "no more than a frame for each report";
    EXPECT_TRUE(view.boxes.isEmpty());
}

// Echoes and answers as late as adapters and networks make them, on the window's pace (a tick
// a second): no echo confirms, and behind every line a device confirms, a second after the
// write once a Read has shown the line, two seconds at most right after CONNECT (each plus the
// line's delay).
struct DelayCase
{
    const char* name;
    test::FakeLine::Kind line;
    int delayMs;
    bool readFirst;
};

class WindowOnALateLine : public Controller, public testing::WithParamInterface<DelayCase>
{
};

TEST_P(WindowOnALateLine, OnlyTheDeviceConfirms)
{
    const DelayCase& row = GetParam();
    const std::chrono::milliseconds delay{row.delayMs};
    test::FakeLine line(port, time, row.line, delay);
    std::optional<test::ManualTime::Clock::time_point> confirmedAt;
    view.onBox = [&](const QString& text) {
        if (text == "Information: Settings Downloaded.")
            confirmedAt = time.now();
    };
    connect();
    if (row.readFirst) {
        controller.btReadDataClick();
        time.advance(delay + 1ms);
    }
    view.address = 7;
    view.rate = 3;
    const auto wroteAt = time.now();
    controller.btWriteDataClick();
    // The window's Timer1, a tick a second while it runs.
    for (int tick = 0; tick < 8; ++tick) {
        time.advance(1s);
        if (view.timerEnabled)
            controller.Timer1Timer();
    }
    time.advance(delay + 1s);

    if (!row.line.device) {
        EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join('|').toStdString();
        EXPECT_EQ(state().WritePending, 1);
        EXPECT_EQ(view.address, 7) << "the echo's address is no report";
        return;
    }
    ASSERT_TRUE(confirmedAt) << view.boxes.join('|').toStdString();
    EXPECT_EQ(view.boxes.size(), 1);
    EXPECT_LE(*confirmedAt - wroteAt, (row.readFirst ? 1s : 2s) + delay);
    EXPECT_EQ(line.address, 7);
    EXPECT_EQ(line.framesTaken, 1);
}

std::vector<DelayCase> delayCases()
{
    std::vector<DelayCase> rows;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const char* line : {"loopback", "echoing_adapter", "plain"})
            for (const int delay : {0, 10, 40, 60, 100, 250, 500, 1500})
                for (const char* first : {"", "_after_a_read"})
                    all.push_back(std::string(line) + "_" + std::to_string(delay) + "ms" + first);
        return all;
    }();
    std::size_t at = 0;
    for (const test::FakeLine::Kind line :
         {test::FakeLine::Kind{true, false}, test::FakeLine::Kind{true, true},
          test::FakeLine::Kind{false, true}})
        for (const int delay : {0, 10, 40, 60, 100, 250, 500, 1500})
            for (const bool readFirst : {false, true})
                rows.push_back({names[at++].c_str(), line, delay, readFirst});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Delays, WindowOnALateLine, testing::ValuesIn(delayCases()),
                         test::RowName{});

TEST_F(Controller, WrongRateReportResendsFrameAndPollingGoesOn)
{
    connect();
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    controller.btReadDataClick();
    port.receive("@005}002");
    EXPECT_EQ(view.address, 5);
    EXPECT_EQ(port.writes, (Writes{"@005}004", "^", "@005}004"}));
    EXPECT_EQ(view.rate, 3);
    EXPECT_EQ(state().ReportedRateIndex, 1);
    controller.Timer1Timer();
    EXPECT_EQ(port.writes.back(), "^");
    EXPECT_TRUE(view.timerEnabled);
}

// Before the fix a write whose rate equalled a stale report stopped at the first tick unpolled.
struct StaleCase
{
    const char* name;
    const char* earlierReport; // nullptr: no report before the write
};

class WriteNeedsFreshReport : public Controller, public testing::WithParamInterface<StaleCase>
{
};

TEST_P(WriteNeedsFreshReport, FirstTickPolls)
{
    connect();
    view.rate = 0;
    if (GetParam().earlierReport)
        port.receive(GetParam().earlierReport);
    ASSERT_EQ(view.rate, 0);
    controller.btWriteDataClick();
    time.advance(1s);
    controller.Timer1Timer();
    EXPECT_EQ(port.writes.back(), "^");
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_EQ(state().WritePending, 1);

    // The frame's bytes where its echo was due on a line not yet proven are taken for it;
    // the answer to the next tick confirms.
    port.receive("@000}001");
    EXPECT_TRUE(view.boxes.isEmpty());
    controller.Timer1Timer();
    port.receive("@000}001");
    EXPECT_EQ(view.boxes, QStringList{"Information: Settings Downloaded."});
    controller.Timer1Timer();
    EXPECT_FALSE(view.timerEnabled);
}

INSTANTIATE_TEST_SUITE_P(Stale, WriteNeedsFreshReport,
                         testing::Values(StaleCase{"no_report_yet", nullptr},
                                         StaleCase{"same_rate_reported_before", "@000}001"}),
                         test::RowName{});

TEST_F(Controller, SecondWriteKeepsRunningTimer)
{
    connect();
    controller.btWriteDataClick();
    controller.btWriteDataClick();
    EXPECT_EQ(view.timerStarts, 1);
    EXPECT_EQ(port.writes.size(), 2U);
}

TEST_F(Controller, FailedWriteLeavesPendingAndTimerAlone)
{
    connect();
    port.failWrite = true;
    EXPECT_THROW(controller.btWriteDataClick(), PortError);
    EXPECT_EQ(state().WritePending, 0);
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_EQ(state().ReportedRateIndex, 0);
}

TEST_F(Controller, FailedResendLeavesReportHandler)
{
    connect();
    view.rate = 3;
    controller.btWriteDataClick();
    controller.btReadDataClick();
    port.failWrite = true;
    EXPECT_THROW(controller.ComDataPacket2Packet(Packet::of("002")), PortError);
    EXPECT_EQ(state().WritePending, 1);
}

TEST_F(Controller, AddressReportsReplaceTheBoxEvenWhilePending)
{
    connect();
    view.address = 5;
    controller.btWriteDataClick();
    controller.ComDataPacket1Packet(Packet::of("017"));
    EXPECT_EQ(view.address, 17);
    controller.ComDataPacket1Packet(Packet::of("1.5"));
    EXPECT_EQ(view.address, 17);
}

struct RateReport
{
    const char* name;
    const char* payload;
    std::int32_t reportedIndex;
    int selected;
};

class IdleRateReport : public Controller, public testing::WithParamInterface<RateReport>
{
};

TEST_P(IdleRateReport, SelectsReportedEntry)
{
    view.rate = 4;
    controller.ComDataPacket2Packet(Packet::of(GetParam().payload));
    EXPECT_EQ(state().ReportedRateIndex, GetParam().reportedIndex);
    EXPECT_EQ(view.rate, GetParam().selected);
    EXPECT_TRUE(view.boxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Reports, IdleRateReport,
                         testing::Values(RateReport{"in_range", "004", 3, 3},
                                         RateReport{"code_zero", "000", -1, -1},
                                         RateReport{"beyond_list", "007", 6, -1},
                                         RateReport{"hex", "0x3", 2, 2},
                                         RateReport{"not_a_number", "abc", 0, 4}),
                         test::RowName{});

TEST_F(Controller, NothingSelectedWritesRateCodeZero)
{
    connect();
    controller.ComDataPacket2Packet(Packet::of("000"));
    controller.btWriteDataClick();
    EXPECT_EQ(port.writes.back(), "@000}000");
}

TEST_F(Controller, TimerNeverStopsOnAnUnlistedRate)
{
    connect();
    controller.btWriteDataClick();
    controller.ComDataPacket2Packet(Packet::of("007"));
    for (int tick = 0; tick < 3; ++tick)
        controller.Timer1Timer();
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_EQ(std::count(port.writes.begin(), port.writes.end(), "^"), 3);
}

TEST_F(Controller, TicksOpenOneBoxAtATime)
{
    connect();
    controller.btWriteDataClick();
    port.close();
    int nestedTicks = 0;
    view.onBox = [&](const QString&) {
        // Ticks go on while the box stands; they must not stack boxes.
        if (nestedTicks++ < 3)
            controller.Timer1Timer();
    };
    controller.Timer1Timer();
    EXPECT_EQ(view.boxes, QStringList{"Error: Click on CONNECT first!"});
    EXPECT_EQ(nestedTicks, 1);

    view.onBox = nullptr;
    controller.Timer1Timer();
    EXPECT_EQ(view.boxes.size(), 2);
}

TEST_F(Controller, TickWithFailingWriteUsesUnhandledDisplayOnce)
{
    connect();
    controller.btWriteDataClick();
    port.failWrite = true;
    view.onBox = [&](const QString&) { controller.Timer1Timer(); };
    controller.Timer1Timer();
    EXPECT_EQ(view.boxes, QStringList{"Unhandled: WriteFile function failed (win error code: 5)"});
}

// The window's run on a port whose Nth step fails, for every N: CONNECT, Read, Write, the ticks
// until it is confirmed, DISCONNECT; then, as the error box leaves it to the user, CONNECT and
// Read again. Wired as the window wires it: a failure that leaves an action goes to the
// window's display, a loss the port finds on its own comes queued.
class WindowRun
{
public:
    explicit WindowRun(std::optional<FakeComPort::StepFault> fault)
    {
        port.stepFault = fault;
        line.address = 5;
        line.rateCode = 2;
        QObject::connect(
            &port, &ComPort::lost, &context,
            [this](const QString& message) {
                guarded([&] { link.controller.ComPort1Lost(message); });
            },
            Qt::QueuedConnection);
        view.onBox = [this](const QString& text) {
            if (text == QStringLiteral("Information: Settings Downloaded.") &&
                !(line.address == 7 && line.rateCode == kWrittenRate.code()))
                falseConfirmation = true;
        };
    }

    void play()
    {
        act([&] { link.controller.Connect1Click(); });
        userAct([&] { link.controller.btReadDataClick(); });
        write();
        if (port.connected())
            act([&] { link.controller.Connect1Click(); });
        write();
        // After a box, the user writes once more.
        if (port.failedStep != 0)
            write();
    }

    [[nodiscard]] int errorBoxes() const
    {
        return static_cast<int>(std::count_if(view.boxes.begin(), view.boxes.end(), [](auto& box) {
            return box.startsWith(QStringLiteral("Error: ")) ||
                   box.startsWith(QStringLiteral("Unhandled: "));
        }));
    }

    static constexpr BusRate kWrittenRate = BusRate::ofCode(4);
    // After a reconnect, a report that matches a frame sent before may be that frame's echo,
    // late: a few asks go before one proves the write.
    static constexpr int kMostTicks = 8;

    FakeComPort port;
    FakeView view;
    test::ManualTime time;
    test::FakeLine line{port, time, {}, 20ms};
    test::WiredLink link{port, view};
    bool falseConfirmation = false;

private:
    void guarded(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const PortError& error) {
            link.controller.showPortFailure(error);
        }
    }
    void settle()
    {
        QCoreApplication::processEvents();
        time.advance(100ms, [] { QCoreApplication::processEvents(); });
        QCoreApplication::processEvents();
    }
    // What the user does, in a window still open; then what the loop brings meanwhile.
    void act(const std::function<void()>& work)
    {
        if (view.closed)
            return;
        guarded(work);
        settle();
    }
    // The same, where the button says CONNECT first.
    void userAct(const std::function<void()>& work)
    {
        if (view.caption == QStringLiteral("&CONNECT"))
            act([&] { link.controller.Connect1Click(); });
        act(work);
    }
    void write()
    {
        view.address = 7;
        view.rate = kWrittenRate.index();
        userAct([&] { link.controller.btWriteDataClick(); });
        for (int tick = 0; tick < kMostTicks && view.timerEnabled && !view.closed; ++tick) {
            time.advance(900ms, [] { QCoreApplication::processEvents(); });
            act([&] { link.controller.Timer1Timer(); });
        }
    }

    QObject context;
};

struct WindowFaultCase
{
    const char* name;
    FakeComPort::Fault fault;
};

class WindowStepFaults : public testing::TestWithParam<WindowFaultCase>
{
};

TEST_P(WindowStepFaults, EveryStepFailingShowsOneErrorAndConfirmsNothingFalse)
{
    WindowRun clean(std::nullopt);
    clean.play();
    ASSERT_EQ(clean.view.boxes, QStringList({"Information: Settings Downloaded.",
                                             "Information: Settings Downloaded."}));
    const auto steps = static_cast<int>(clean.port.steps.size());

    for (int at = 1; at <= steps; ++at) {
        WindowRun run({{at, GetParam().fault}});
        run.play();
        std::string story = "step " + std::to_string(at) + " of " + std::to_string(steps) + ": " +
                            run.view.boxes.join(" | ").toStdString() + "; steps:";
        static constexpr const char* kStepNames[] = {"open", "write", "receive", "close"};
        for (const auto step : run.port.steps)
            story += std::string(" ") + kStepNames[static_cast<int>(step)];
        if (run.port.failedStep == 0) {
            // No step of this kind can fail so (a receive cannot fail to open): the run is as
            // it was.
            EXPECT_EQ(run.view.boxes, clean.view.boxes) << story;
            continue;
        }
        EXPECT_FALSE(run.falseConfirmation) << story;
        EXPECT_EQ(run.errorBoxes(), 1) << story;
        if (run.view.closed)
            continue; // a port that cannot be opened closes the window, as the window does
        EXPECT_EQ(run.view.caption == QStringLiteral("&DISCONNECT"), run.port.connected()) << story;
        // What the failure left, connected again and written again, is confirmed.
        EXPECT_EQ(run.view.boxes.last(), QStringLiteral("Information: Settings Downloaded."))
            << story;
        EXPECT_EQ(run.line.address, 7) << story;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowStepFaults,
                         testing::Values(WindowFaultCase{"fails", FakeComPort::Fault::Fails},
                                         WindowFaultCase{"device_lost", FakeComPort::Fault::Lost},
                                         WindowFaultCase{"server_closed",
                                                         FakeComPort::Fault::ServerClosed}),
                         test::RowName{});

} // namespace
} // namespace brenhollow
