// The station as a state machine: on a fake port and a line behind it, on the driven clock,
// so that a run of devices takes no real time. What it says is recorded as one event a line.
#include "fake_line.h"
#include "manual_time.h"
#include "report.h"
#include "station.h"

#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

namespace brenhollow::cli {
namespace {

using namespace std::chrono_literals;

class StationMachine : public testing::Test
{
protected:
    // Counting from address 10 at 4800 bit/s unless told otherwise.
    void make(Assignments assignments = Assignments::counting(10, BusRate::ofCode(3)),
              std::optional<int> count = std::nullopt)
    {
        auto owned = std::make_unique<test::FakeComPort>();
        port = owned.get();
        port->setPort(QStringLiteral("ttySIM0"));
        line = std::make_unique<test::FakeLine>(*port, time, test::FakeLine::Kind{}, 20ms);
        line->address = 5;
        line->rateCode = 4;
        station = std::make_unique<Station>(QStringLiteral("ttySIM0"), std::move(owned),
                                            std::move(assignments), 3s, count, time);
        record();
    }

    // What it said, in order, as one line.
    [[nodiscard]] std::string events() const
    {
        return said.join(QStringLiteral(", ")).toStdString();
    }

    // Each signal as one word and what it carries.
    void record()
    {
        Station* s = station.get();
        QObject::connect(s, &Station::waitingForPort, [this] { said << "port?"; });
        QObject::connect(s, &Station::waitingForDevice, [this] { said << "device?"; });
        QObject::connect(s, &Station::answered, [this](const Report& report) {
            said << QStringLiteral("answered %1/%2").arg(report.address).arg(report.rate.code());
        });
        QObject::connect(
            s, &Station::writing, [this](const Report&, const WriteRequest& given, int number) {
                said << QStringLiteral("writing #%1 %2").arg(number).arg(given.address);
            });
        QObject::connect(s, &Station::deviceDone, [this](const StationDevice& device) {
            said << QStringLiteral("done #%1 %2")
                        .arg(device.number)
                        .arg(device.outcome.confirmed
                                 ? QStringLiteral("confirmed")
                                 : QString(failureKindName(device.outcome.kind)));
        });
        QObject::connect(s, &Station::alreadySet, [this](const Report& report, auto) {
            said << QStringLiteral("already %1").arg(report.address);
        });
        QObject::connect(s, &Station::gone, [this](bool portGone) {
            said << (portGone ? QStringLiteral("gone with port") : QStringLiteral("gone"));
        });
        QObject::connect(s, &Station::ended, [this] { said << "ended"; });
    }

    // The clock moved on, with what was queued handled after each timer.
    void run(std::chrono::milliseconds span)
    {
        QCoreApplication::processEvents();
        time.advance(span, [] { QCoreApplication::processEvents(); });
        QCoreApplication::processEvents();
    }

    // A device taken off the line, and another put on with its own settings.
    void swap(std::optional<std::pair<int, int>> next)
    {
        line->kind.device = false;
        run(3s); // two asks unanswered: gone
        if (next) {
            line->address = next->first;
            line->rateCode = next->second;
            line->kind.device = true;
        }
    }

    test::ManualTime time;
    test::FakeComPort* port = nullptr;
    std::unique_ptr<test::FakeLine> line;
    std::unique_ptr<Station> station;
    QStringList said;
};

TEST_F(StationMachine, WritesDeviceAfterDevice)
{
    make();
    // One link on the open port, the write's included: each chunk is split once.
    std::vector<int> links;
    QObject::connect(station.get(), &Station::writing,
                     [&] { links.push_back(port->receivedListeners()); });
    station->start();
    run(500ms);
    swap({{5, 4}});
    run(1500ms);
    EXPECT_EQ(events(),
              "device?, answered 5/4, writing #1 10, done #1 confirmed, gone, device?, answered "
              "5/4, writing #2 11, done #2 confirmed");
    EXPECT_EQ(station->setDevices(), 2);
    EXPECT_EQ(line->framesTaken, 2);
    EXPECT_EQ(station->state(), Station::State::WaitingForGone);
    EXPECT_EQ(links, (std::vector<int>{1, 1}));
}

// The address could not be stored before its frame (a full disk): nothing is sent, and the
// address is not counted as given, so the summary does not name it.
TEST_F(StationMachine, AnAddressThatCouldNotBeStoredIsNotGiven)
{
    make();
    int asked = 0;
    station->setBeforeWrite([&](const Report&, const WriteRequest& given) {
        EXPECT_EQ(given.address, 10);
        ++asked;
        return false;
    });
    station->start();
    run(500ms);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(line->framesTaken, 0);
    EXPECT_FALSE(station->assignments().lastGiven());
    EXPECT_EQ(station->state(), Station::State::Ended);
}

TEST_F(StationMachine, ADeviceThatKeepsItsSettingsIsRefusedAndTheNextIsWritten)
{
    make(Assignments::counting(10, BusRate::ofCode(3)), 2);
    line->refuses = true;
    station->start();
    run(4s);
    swap({{6, 4}});
    line->refuses = false;
    run(500ms);
    EXPECT_EQ(events(),
              "device?, answered 5/4, writing #1 10, done #1 refused, gone, device?, answered 6/4, "
              "writing #2 11, done #2 confirmed, ended");
    EXPECT_EQ(station->end(), Station::End::Count);
    EXPECT_EQ(station->worstStatus(), 3);
    EXPECT_FALSE(port->connected()) << "its port is closed at the end";
}

TEST_F(StationMachine, SettingsGivenInAnEarlierRunAreNotGivenAgain)
{
    auto assignments = Assignments::counting(10, BusRate::ofCode(3));
    const auto rate = BusRate::ofCode(3);
    assignments.goOnFrom({{QDateTime::currentDateTimeUtc(), QStringLiteral("ttySIM0"), 5,
                           BusRate::ofCode(4), 10, rate, JournalResult::confirmed()}});
    make(std::move(assignments));
    line->address = 10;
    line->rateCode = 3;
    station->start();
    run(500ms);
    swap({{5, 4}});
    run(1500ms);
    EXPECT_EQ(events(), "device?, answered 10/3, already 10, gone, device?, "
                        "answered 5/4, writing #1 11, done #1 confirmed");
}

TEST_F(StationMachine, WaitsForThePortAndForItsReturn)
{
    make();
    port->failOpen = true;
    port->failOpenErrno = ENOENT;
    station->start();
    run(5s);
    EXPECT_EQ(station->state(), Station::State::WaitingForPort);
    EXPECT_EQ(port->opens, 1) << "nothing tries again until the port may be there";
    port->failOpen = false;
    emit port->mayBeThere();
    run(500ms);
    // Unplugged with its device in hand: both go, and the port is waited for again.
    port->loseDevice();
    port->failOpen = true;
    run(1s);
    EXPECT_EQ(station->state(), Station::State::WaitingForPort);
    port->failOpen = false;
    emit port->mayBeThere();
    run(500ms);
    EXPECT_EQ(events(),
              "port?, device?, answered 5/4, writing #1 10, done #1 confirmed, gone with port, "
              "port?, device?, answered 10/3, already 10");
}

// A port that fails as a server does is tried again less and less often; one whose working
// connection is ended is taken back only after a while, and its device is not called gone.
TEST_F(StationMachine, BacksOffFromAFailingServerAndTakesADroppedPortBackLater)
{
    make();
    std::vector<std::chrono::milliseconds> waits;
    QObject::connect(station.get(), &Station::retrying,
                     [&](std::chrono::milliseconds in, const QString&) { waits.push_back(in); });
    int takenBack = 0;
    QObject::connect(station.get(), &Station::takenBack, [&] { ++takenBack; });
    port->failOpen = true;
    port->retryAs = Retry::Soon;
    station->start();
    run(16s); // tries at 0, 1, 3, 7 and 15 s
    EXPECT_EQ(port->opens, 5);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 8s}));
    port->failOpen = false;
    run(8s);
    ASSERT_EQ(station->setDevices(), 1);
    waits.clear();
    port->retryAs = Retry::Later;
    port->loseDevice();
    run(4s);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s}));
    EXPECT_FALSE(port->connected()) << "not taken back at once";
    run(2s);
    EXPECT_TRUE(port->connected());
    EXPECT_EQ(takenBack, 1);
    EXPECT_FALSE(said.contains("gone with port")) << events();
}

// Nobody on the line: each second's ask is counted as unanswered. A device that misses one ask
// (it restarted) is still the device in hand; two in a row, and it is gone.
TEST_F(StationMachine, CountsUnansweredAsksAndGivesADeviceOneMiss)
{
    make();
    std::vector<int> asks;
    QObject::connect(station.get(), &Station::unanswered,
                     [&](int count, std::chrono::milliseconds) { asks.push_back(count); });
    line->kind.device = false;
    station->start();
    run(3500ms);
    EXPECT_EQ(asks, (std::vector<int>{1, 2, 3}));
    line->kind.device = true;
    run(1s);
    ASSERT_EQ(station->setDevices(), 1);
    line->kind.device = false;
    run(1200ms); // one ask missed
    line->kind.device = true;
    run(2s);
    EXPECT_FALSE(said.contains("gone")) << events();
    EXPECT_EQ(station->state(), Station::State::WaitingForGone);
    swap({});
    EXPECT_TRUE(said.contains("gone"));
    EXPECT_EQ(station->state(), Station::State::WaitingForDevice);
}

TEST_F(StationMachine, ABusyPortEndsIt)
{
    make();
    port->failOpen = true;
    port->failOpenErrno = EBUSY;
    station->start();
    run(100ms);
    EXPECT_EQ(events(), "ended");
    EXPECT_EQ(station->end(), Station::End::PortFailed);
    EXPECT_EQ(station->failureKind(), FailureKind::Busy);
}

TEST_F(StationMachine, StoppedInAWriteTheDeviceIsInterrupted)
{
    make();
    line->refuses = true;
    station->start();
    run(500ms);
    station->stop();
    EXPECT_EQ(events(), "device?, answered 5/4, writing #1 10, done #1 interrupted, ended");
    EXPECT_EQ(station->end(), Station::End::Stopped);
    EXPECT_FALSE(port->connected());
}

TEST_F(StationMachine, ThePortGoneInAWriteEndsThatDeviceFirst)
{
    make();
    line->refuses = true;
    station->start();
    run(500ms);
    port->loseDevice();
    run(100ms);
    ASSERT_GE(said.size(), 5);
    EXPECT_EQ(said.mid(0, 5).join(QStringLiteral(", ")).toStdString(),
              "device?, answered 5/4, writing #1 10, done #1 lost, gone with port");
    EXPECT_EQ(station->failedDevices(), 1);
}

TEST_F(StationMachine, APlanEndsWhenItsLinesAreGiven)
{
    make(Assignments::planned({WriteRequest{20, BusRate::ofCode(3)}}));
    station->start();
    run(500ms);
    EXPECT_EQ(events(), "device?, answered 5/4, writing #1 20, done #1 confirmed, ended");
    EXPECT_EQ(station->end(), Station::End::PlanDone);
}

// What came back while no device answered, for the hint of what to check: nothing, only the
// line's echo, or bytes that are no report.
TEST_F(StationMachine, HearsWhatCameBackWhileNoDeviceAnswers)
{
    make();
    line->kind = {false, false};
    station->start();
    run(3500ms);
    Station::Heard heard = station->heardSinceWait();
    EXPECT_EQ(heard.received, 0U);
    EXPECT_EQ(noReportCause(heard.received, heard.fromDevice, heard.echoes).left(19),
              "no byte came back: ");

    port->receive("\x01\x02noise");
    heard = station->heardSinceWait();
    EXPECT_EQ(heard.received, 7U);
    EXPECT_EQ(heard.fromDevice, 7U);

    make();
    line->kind = {true, false}; // a loopback plug: only the asks come back
    station->start();
    run(3500ms);
    heard = station->heardSinceWait();
    EXPECT_GT(heard.received, 0U);
    EXPECT_EQ(heard.fromDevice, 0U);
    EXPECT_TRUE(heard.echoes);
    EXPECT_EQ(noReportCause(heard.received, heard.fromDevice, heard.echoes),
              "the line echoes what is sent and no device answers");
}

} // namespace
} // namespace brenhollow::cli
