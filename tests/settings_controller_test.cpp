#include "fake_com_port.h"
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
    test::WiredLink link{port, view, time};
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
    view.rate = 3;
    controller.btWriteDataClick();
    port.close(); // the port closes itself when the device goes
    controller.ComPort1Lost(QStringLiteral("The com port was lost (win error code: 5)"));
    EXPECT_EQ(view.boxes, QStringList{"Unhandled: The com port was lost (win error code: 5)"});
    EXPECT_EQ(view.caption, "&CONNECT");
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_EQ(state().WritePending, 1);

    // Connected again, a Read finishes the confirmation.
    connect();
    controller.btReadDataClick();
    port.receive("@005}004");
    EXPECT_EQ(view.boxes.back(), "Information: Settings Downloaded.");
    EXPECT_EQ(state().WritePending, 0);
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

TEST_F(Controller, WriteConfirmedByMatchingReport)
{
    connect();
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    EXPECT_EQ(port.writes, Writes{"@005}004"});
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
    EXPECT_EQ(port.writes.size(), 2U);
}

TEST_F(Controller, WrongRateReportResendsFrameAndPollingGoesOn)
{
    connect();
    view.address = 5;
    view.rate = 3;
    controller.btWriteDataClick();
    port.receive("@005}002");
    EXPECT_EQ(view.address, 5);
    EXPECT_EQ(port.writes, (Writes{"@005}004", "@005}004"}));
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

} // namespace
} // namespace brenhollow
