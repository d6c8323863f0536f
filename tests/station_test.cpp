// The station as users run it: the program on a bench of simulated devices behind a
// pseudo-terminal that comes and goes under the name it is given.
#include "bench.h"
#include "device_input.h"
#include "holders.h"
#include "journal.h"
#include "lock_files.h"
#include "row_name.h"
#include "station_report.h"
#include "test_programs.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

BenchStep device(int address, int rateCode)
{
    BenchStep step;
    step.kind = BenchStep::Kind::Device;
    step.address = address;
    step.rate = BusRate::ofCode(rateCode);
    return step;
}

BenchStep step(BenchStep::Kind kind, std::chrono::milliseconds wait = 0ms)
{
    BenchStep plain;
    plain.kind = kind;
    plain.wait = wait;
    return plain;
}

// A bench in this process, and the station run against it as a program, with --json.
class Station : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(bench.plug(), QString()); }

    void TearDown() override
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished();
        }
        // Whatever the run, the station left no lock behind for any terminal the bench made.
        // A terminal let go may be another test's by now, with its own lock.
        for (const QString& terminal : std::as_const(terminals)) {
            const QString lock = test::machineLockFile(terminal);
            EXPECT_FALSE(lockedBy(lock, stationPid)) << lock.toStdString();
            if (lockedBy(lock, stationPid))
                QFile::remove(lock);
        }
    }

    void start(const QStringList& options)
    {
        station.start(QStringLiteral(BRENHOLLOW_CLI),
                      QStringList{"station", link} + options + QStringList{"--json"});
        ASSERT_TRUE(station.waitForStarted());
        stationPid = station.processId();
    }

    // Whether the lock file at @p path names @p pid as its holder.
    static bool lockedBy(const QString& path, qint64 pid)
    {
        QFile lock(path);
        return pid > 0 && lock.open(QIODevice::ReadOnly) &&
               lock.readLine().trimmed().toLongLong() == pid;
    }

    void play(const std::vector<BenchStep>& steps)
    {
        for (const BenchStep& each : steps)
            bench.add(each);
    }

    // The objects it has printed so far.
    std::vector<QJsonObject> events()
    {
        out += station.readAllStandardOutput();
        std::vector<QJsonObject> objects;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty())
                objects.push_back(QJsonDocument::fromJson(line).object());
        }
        return objects;
    }
    std::vector<QJsonObject> events(const char* name)
    {
        std::vector<QJsonObject> named;
        for (const QJsonObject& event : events()) {
            if (event.value("event").toString() == QLatin1String(name))
                named.push_back(event);
        }
        return named;
    }
    bool waitForEvent(const char* name, std::size_t count = 1,
                      std::chrono::milliseconds limit = 20s)
    {
        return waitFor([&] { return events(name).size() >= count; }, limit);
    }

    struct End
    {
        int status = -1;
        QString err;
    };
    End finish(std::chrono::milliseconds limit = 40s)
    {
        EXPECT_TRUE(waitFor([&] { return station.state() == QProcess::NotRunning; }, limit));
        events();
        return {station.exitStatus() == QProcess::NormalExit ? station.exitCode() : -1,
                QString::fromUtf8(station.readAllStandardError())};
    }

    void signal(int number) { ::kill(static_cast<pid_t>(station.processId()), number); }

    QString journalText()
    {
        QFile file(journal);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyBench"));
    const QString journal = dir.filePath(QStringLiteral("journal.csv"));
    QStringList terminals;
    // What a test wants of each terminal the bench makes, besides the count.
    std::function<void(SimulatedDevice&)> lineOf;
    Bench bench{QFile::encodeName(link), [this](SimulatedDevice& terminal) {
                    terminals << terminal.portPath();
                    if (lineOf)
                        lineOf(terminal);
                }};
    QProcess station;
    qint64 stationPid = 0;
    QByteArray out;
};

std::vector<int> newAddresses(const std::vector<QJsonObject>& devices)
{
    std::vector<int> addresses;
    for (const QJsonObject& device : devices)
        addresses.push_back(device.value("wanted").toObject().value("address").toInt());
    return addresses;
}

TEST_F(Station, SetsOneDeviceAfterAnother)
{
    start({"--address-from", "10", "--rate", "38400", "--count", "3"});
    // The second device comes a while after the first went, as a cable moves; the third is
    // plugged in at once, and is told from the one before by its settings.
    play({device(5, 4), step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 300ms),
          step(BenchStep::Kind::Gone), step(BenchStep::Kind::Wait, 5s), device(5, 4),
          step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 300ms), device(7, 2)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    const auto devices = events("device");
    EXPECT_EQ(newAddresses(devices), (std::vector<int>{10, 11, 12}));
    for (const QJsonObject& each : devices) {
        EXPECT_TRUE(each.value("confirmed").toBool());
        EXPECT_EQ(each.value("wanted").toObject().value("rate").toInt(), 38400);
    }
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[2].value("old").toObject().value("address").toInt(), 7);
    EXPECT_EQ(devices[2].value("old").toObject().value("rate").toInt(), 2400);
    EXPECT_EQ(bench.terminal()->address(), 12);

    // Every change of state, in order, each with its time.
    QStringList names;
    for (const QJsonObject& event : events()) {
        names << event.value("event").toString();
        EXPECT_TRUE(
            QDateTime::fromString(event.value("time").toString(), Qt::ISODateWithMs).isValid());
    }
    EXPECT_EQ(names, (QStringList{"waiting", "answered", "device", "gone", "waiting", "answered",
                                  "device", "gone", "answered", "device", "end"}));
    const QJsonObject last = events("end").front();
    EXPECT_EQ(last.value("reason").toString(), "count");
    EXPECT_EQ(last.value("set").toInt(), 3);
    EXPECT_EQ(last.value("lastAddress").toInt(), 12);
    EXPECT_FALSE(events("gone").front().value("portGone").toBool());
    EXPECT_TRUE(end.err.contains("device 3 done: address 12; connect the next"));
    EXPECT_TRUE(end.err.contains("3 set, 0 failed; last address given: 12"));
}

TEST_F(Station, GivesAPlansSettingsInOrderThenEnds)
{
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    QFile file(plan);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("port,address,rate\nleft aside,30,9600\n,31,1200\n");
    file.close();
    start({"--plan", plan});
    play({device(5, 4), step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 200ms),
          device(6, 4)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{30, 31}));
    EXPECT_EQ(bench.terminal()->rateCode(), 1);
    EXPECT_EQ(events("end").front().value("reason").toString(), "plan");
    EXPECT_TRUE(end.err.contains("the plan is done"));
}

// A line that sends back every byte, and a device whose answers come cut into pieces with
// noise before them: each device is still taken once and written once.
TEST_F(Station, TakesDevicesOnALineThatEchoesAndCutsTheirAnswers)
{
    bench.unplug();
    lineOf = [](SimulatedDevice& terminal) {
        terminal.setEcho(true);
        terminal.setPieces(3, 2ms);
        terminal.setNoise(QByteArray("\x00#", 2), {});
    };
    ASSERT_EQ(bench.plug(), QString());
    start({"--address-from", "40", "--rate", "4800", "--count", "2"});
    play({device(5, 4), step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 300ms),
          device(6, 4)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{40, 41}));
    EXPECT_EQ(bench.terminal()->address(), 41);
    EXPECT_EQ(bench.terminal()->rateCode(), 3);
    EXPECT_EQ(bench.terminal()->writeFrames(), 2) << "one frame for each device";
    EXPECT_TRUE(events("alreadySet").empty());
}

TEST_F(Station, EndsOnceAddress255IsGiven)
{
    start({"--address-from", "255", "--rate", "19200", "--journal", journal});
    play({device(5, 4)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{255}));
    EXPECT_EQ(events("end").front().value("reason").toString(), "addresses");
    EXPECT_TRUE(end.err.contains("address 255 is given: no address is left past it"));

    // Started again with that journal, nothing is left: it says so and opens nothing.
    out.clear();
    const int asked = bench.terminal()->readRequests();
    start({"--address-from", "10", "--rate", "19200", "--journal", journal});
    const End again = finish();
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.err.contains("address 255 is given")) << again.err.toStdString();
    EXPECT_TRUE(events("device").empty());
    EXPECT_EQ(bench.terminal()->readRequests(), asked);
}

TEST_F(Station, WritesADeviceThatStaysConnectedOnce)
{
    start({"--address-from", "10", "--rate", "19200"});
    play({device(5, 4)});
    ASSERT_TRUE(waitForEvent("device"));
    // Asked once a second all the while, and never written again.
    const int asked = bench.terminal()->readRequests();
    EXPECT_TRUE(waitFor([&] { return bench.terminal()->readRequests() >= asked + 3; }, 6s));
    signal(SIGINT);
    const End end = finish();
    EXPECT_EQ(end.status, 130);
    EXPECT_EQ(bench.terminal()->writeFrames(), 1);
    EXPECT_EQ(events("device").size(), 1U);
    EXPECT_TRUE(events("gone").empty());
    EXPECT_TRUE(end.err.contains("1 set, 0 failed; last address given: 10"))
        << end.err.toStdString();
}

TEST_F(Station, ADeviceBackFromARestartIsNotRenumbered)
{
    start({"--address-from", "10", "--rate", "19200", "--journal", journal});
    // The first restarts once it has stored its settings, before it confirms them; the second
    // confirms, then is off the line long enough to be taken for gone, and comes back with
    // what it was given.
    BenchStep restarting = device(5, 4);
    restarting.restart = 1500ms;
    play({restarting, step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 2500ms),
          step(BenchStep::Kind::Gone), step(BenchStep::Kind::Wait, 200ms), device(6, 4),
          step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 200ms),
          step(BenchStep::Kind::Gone), step(BenchStep::Kind::Wait, 5s), device(11, 5)});
    ASSERT_TRUE(waitForEvent("alreadySet", 1, 30s));
    const int frames = bench.terminal()->writeFrames();
    EXPECT_TRUE(waitFor([&] { return bench.terminal()->readRequests() >= 3; }, 4s));
    signal(SIGTERM);
    const End end = finish();
    EXPECT_EQ(end.status, 143);
    const auto devices = events("device");
    EXPECT_EQ(newAddresses(devices), (std::vector<int>{10, 11}));
    for (const QJsonObject& each : devices)
        EXPECT_TRUE(each.value("confirmed").toBool());
    ASSERT_FALSE(devices.empty());
    EXPECT_GE(devices.front().value("seconds").toDouble(), 1.4) << "confirmed once back";
    EXPECT_EQ(bench.terminal()->writeFrames(), frames) << "not written again";
    EXPECT_EQ(bench.terminal()->address(), 11);
    const QJsonObject again = events("alreadySet").front();
    EXPECT_EQ(again.value("reported").toObject().value("address").toInt(), 11);
    EXPECT_EQ(again.value("by").toString(), "run");
    EXPECT_EQ(journalText().count(u'\n'), 5)
        << "the header and the two devices, once each: given, then how it went";
}

TEST_F(Station, ReportsARefusingDeviceAndGoesOn)
{
    start({"--address-from", "10", "--rate", "19200", "--count", "2", "--timeout", "1.5"});
    BenchStep refusing = device(5, 4);
    refusing.refuse = true;
    play({refusing, step(BenchStep::Kind::Wait, 3500ms), device(6, 4)});
    const End end = finish();
    EXPECT_EQ(end.status, 3) << end.err.toStdString();
    const auto devices = events("device");
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_FALSE(devices[0].value("confirmed").toBool());
    EXPECT_EQ(devices[0].value("kind").toString(), "refused");
    EXPECT_EQ(devices[0].value("reported").toObject().value("address").toInt(), 5);
    // Its address is not given again: it may have stored it after all.
    EXPECT_EQ(devices[1].value("wanted").toObject().value("address").toInt(), 11);
    EXPECT_TRUE(devices[1].value("confirmed").toBool());
    EXPECT_TRUE(end.err.contains("1 set, 1 failed; last address given: 11"));
}

TEST_F(Station, WaitsForItsPortToComeBack)
{
    bench.unplug();
    start({"--address-from", "10", "--rate", "19200", "--count", "2"});
    ASSERT_TRUE(waitForEvent("waiting"));
    EXPECT_EQ(events("waiting").front().value("for").toString(), "port");
    // An adapter that comes with each device: the port appears with it and goes with it.
    play({device(5, 4), step(BenchStep::Kind::Plug), step(BenchStep::Kind::Written),
          step(BenchStep::Kind::Wait, 300ms), step(BenchStep::Kind::Unplug)});
    ASSERT_TRUE(waitForEvent("gone"));
    EXPECT_TRUE(events("gone").front().value("portGone").toBool());
    // Its lock went with it.
    for (const QString& terminal : std::as_const(terminals))
        EXPECT_FALSE(lockedBy(test::machineLockFile(terminal), stationPid));
    play({step(BenchStep::Kind::Wait, 500ms), device(5, 4), step(BenchStep::Kind::Plug)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{10, 11}));
    EXPECT_EQ(terminals.size(), 3);
}

TEST_F(Station, GoesOnFromItsJournal)
{
    start({"--address-from", "10", "--rate", "19200", "--count", "1", "--journal", journal});
    play({device(5, 4)});
    EXPECT_EQ(finish().status, 0);
    out.clear();
    play({step(BenchStep::Kind::Wait, 200ms), step(BenchStep::Kind::Gone)});
    ASSERT_TRUE(waitFor([&] { return !bench.terminal()->isConnected(); }));

    // Started again: it goes on after the journal's address and knows the device it set.
    start({"--address-from", "10", "--rate", "19200", "--count", "1", "--journal", journal});
    play({device(10, 5), step(BenchStep::Kind::Wait, 1500ms), device(5, 4)});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    ASSERT_EQ(events("alreadySet").size(), 1U);
    EXPECT_EQ(events("alreadySet").front().value("by").toString(), "journal");
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{11}));
    EXPECT_TRUE(end.err.contains("1 device in the journal; going on with address 11"))
        << end.err.toStdString();
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto entries = cli::parseJournal(file.readAll());
    ASSERT_TRUE(std::holds_alternative<QList<cli::JournalEntry>>(entries));
    const auto& lines = std::get<QList<cli::JournalEntry>>(entries);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].newAddress, 10);
    EXPECT_EQ(lines[0].result.name(), "given");
    EXPECT_EQ(lines[1].newAddress, 10);
    EXPECT_EQ(lines[1].result.name(), "confirmed");
    EXPECT_EQ(lines[2].result.name(), "given");
    EXPECT_EQ(lines[3].oldAddress, 5);
    EXPECT_EQ(lines[3].newAddress, 11);
    EXPECT_EQ(lines[3].result.name(), "confirmed");
    EXPECT_EQ(lines[3].port, link);
}

// A trace that nobody reads (a FIFO, a pager left open, a terminal stopped with Ctrl+S) holds
// up neither the station nor its end: SIGTERM ends it within the drain's 2 s.
TEST_F(Station, ASignalEndsItWhileItsTraceIsStuck)
{
    const QString fifo = dir.filePath(QStringLiteral("trace.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader that never reads: the pipe fills and the trace's writes wait for ever.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start({"--address-from", "10", "--rate", "19200", "--trace=" + fifo});
    ASSERT_TRUE(waitForEvent("waiting"));
    bench.terminal()->sendRaw(QByteArray(256 * 1024, '\xff')); // traced as \xff each
    QThread::msleep(500);
    signal(SIGTERM);
    QElapsedTimer took;
    took.start();
    const End end = finish(10s);
    EXPECT_EQ(end.status, 143);
    EXPECT_LT(took.elapsed(), 3000);
    ::close(reader);
}

// Both its outputs are pipes nobody reads, full from the start: the drain's 2 s are for all it
// still has to write, not 2 s for each output.
TEST_F(Station, ASignalEndsItWithinTheDrainWhenBothOutputsAreFull)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(pipe[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(pipe[1], F_SETFL, 0);
    const int writeEnd = pipe[1];
    station.setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::dup2(writeEnd, STDERR_FILENO);
    });
    start({"--address-from", "10", "--rate", "19200"});
    // Waiting for a device, with what it said so far still to write.
    ASSERT_FALSE(waitFor([&] { return station.state() == QProcess::NotRunning; }, 1500ms));
    signal(SIGTERM);
    QElapsedTimer took;
    took.start();
    const End end = finish(10s);
    EXPECT_EQ(end.status, 143);
    EXPECT_LT(took.elapsed(), 3000);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// Two stations on one journal would both go on from its highest address: the second is refused
// before it opens anything, and told who has the journal.
TEST_F(Station, OneJournalIsForOneStation)
{
    start({"--address-from", "10", "--rate", "19200", "--journal", journal});
    ASSERT_TRUE(waitForEvent("waiting"));
    QProcess second;
    second.start(QStringLiteral(BRENHOLLOW_CLI),
                 {"station", dir.filePath(QStringLiteral("ttyOther")), "--address-from", "10",
                  "--rate", "19200", "--journal", journal});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 2);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(said.contains(
        QStringLiteral("%1: another station is using this journal (pid %2, brenhollow-cli); one "
                       "journal is for one station at a time")
            .arg(journal)
            .arg(stationPid)))
        << said.toStdString();
    signal(SIGTERM);
    EXPECT_EQ(finish().status, 143);
}

// Killed outright at each point of a write: once its address is in the journal, a station that
// goes on from the journal never gives it again, whether the device took it or not.
struct KillPoint
{
    const char* name;
    bool deviceReads; // false: it stops reading once it has answered, so the frame waits
};

class StationKilled : public Station, public testing::WithParamInterface<KillPoint>
{
};

TEST_P(StationKilled, NeverGivesAnAddressTwice)
{
    bool frameTaken = false;
    SimulatedDevice& terminal = *bench.terminal();
    const auto taken = QObject::connect(&terminal, &SimulatedDevice::frameTaken, &terminal, [&] {
        frameTaken = true;
        signal(SIGKILL); // before the device's answer can confirm it
    });
    const auto answered = QObject::connect(&terminal, &SimulatedDevice::exchanged, &terminal,
                                           [&](const QByteArray&, const QByteArray& sent) {
                                               if (!sent.isEmpty() && !GetParam().deviceReads)
                                                   terminal.setReading(false);
                                           });
    start({"--address-from", "10", "--rate", "19200", "--journal", journal});
    play({device(5, 4)});
    if (GetParam().deviceReads) {
        ASSERT_TRUE(waitFor([&] { return frameTaken; }));
    } else {
        ASSERT_TRUE(waitFor([&] { return journalText().contains(",10,19200,given\n"); }));
        signal(SIGKILL);
    }
    EXPECT_EQ(finish().status, -1);
    QObject::disconnect(taken);
    QObject::disconnect(answered);
    // The first device goes before it reads what still waits for it: what the killed station
    // sent reaches nobody.
    play({step(BenchStep::Kind::Gone)});
    terminal.setReading(true);
    ASSERT_TRUE(test::deviceHasReadEverything(terminal));

    // Another device, with the first one's factory settings, on the same port.
    out.clear();
    play({device(5, 4)});
    start({"--address-from", "10", "--rate", "19200", "--count", "1", "--journal", journal});
    const End end = finish();
    EXPECT_EQ(end.status, 0) << end.err.toStdString();
    EXPECT_EQ(newAddresses(events("device")), (std::vector<int>{11}));
    EXPECT_EQ(bench.terminal()->address(), 11);
}

INSTANTIATE_TEST_SUITE_P(Points, StationKilled,
                         testing::Values(KillPoint{"after_the_device_took_the_frame", true},
                                         KillPoint{"before_the_frame_reached_it", false}),
                         test::RowName{});

TEST_F(Station, KeepsOneStatusLineOnATerminalAndRingsWhenADeviceIsDone)
{
    play({device(5, 4)});
    QProcess terminal;
    terminal.start(QStringLiteral("script"),
                   {"-qefc",
                    QStringLiteral("'%1' station '%2' --address-from 10 --rate 19200 --count 1")
                        .arg(QStringLiteral(BRENHOLLOW_CLI), link),
                    QStringLiteral("/dev/null")});
    ASSERT_TRUE(terminal.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return terminal.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(terminal.exitCode(), 0);
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    // The result above the status line, which is wiped for it and drawn again.
    EXPECT_TRUE(shown.contains(
        QStringLiteral("\r\x1b[Kbrenhollow-cli: waiting for a device on %1 "
                       "(next: address 10)\r\x1b[Kbrenhollow-cli: device 1 (address 5, "
                       "rate 9600bps): writing address 10, rate "
                       "19200bps\r\x1b[K")
            .arg(link)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("device 1 on %1: address 5, rate 9600bps -> address "
                                              "10, rate 19200bps, confirmed in ")
                                   .arg(link)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "\r\x1b[Kbrenhollow-cli: device 1 done: address 10; connect the next\a\r\x1b[K")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("1 set, 0 failed; last address given: 10\r\n")));
}

// A bench where the device never answers: the station says how long it has asked, and how many
// asks went unanswered, on its status line and, after ten, to a script.
TEST_F(Station, SaysHowLongItHasAskedWithNoAnswer)
{
    BenchStep mute = device(5, 4);
    mute.silent = true;
    play({mute});
    start({"--address-from", "10", "--rate", "19200"});
    ASSERT_TRUE(waitForEvent("unanswered", 1, 25s));
    const QJsonObject first = events("unanswered").front();
    EXPECT_EQ(first.value("asks").toInt(), 10);
    EXPECT_NEAR(first.value("seconds").toDouble(), 10.0, 1.5);
    EXPECT_EQ(first.value("port").toString(), link);
    EXPECT_EQ(cli::unansweredStatus(link, cli::WriteRequest{10, BusRate::ofCode(5)}, 37, 36800ms),
              QStringLiteral("waiting for a device on %1 (next: address 10): 37 asks unanswered "
                             "in 36 s")
                  .arg(link));
    signal(SIGTERM);
    const End end = finish();
    EXPECT_EQ(end.status, 128 + SIGTERM);
    // Its messages go to a log here, not a terminal: the wait at its first and its tenth
    // unanswered ask, not every second.
    EXPECT_TRUE(end.err.contains(QStringLiteral("(next: address 10): 1 ask unanswered in ")))
        << end.err.toStdString();
    EXPECT_TRUE(end.err.contains(QStringLiteral(": 10 asks unanswered in ")))
        << end.err.toStdString();
    EXPECT_FALSE(end.err.contains(QStringLiteral(": 2 asks unanswered"))) << end.err.toStdString();
}

TEST_F(Station, EndsOnAPortAnotherProgramHolds)
{
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {bench.terminal()->portPath()}));
    play({device(5, 4)});
    start({"--address-from", "10", "--rate", "19200"});
    const End end = finish(10s);
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(end.err.contains("busy: held by pid")) << end.err.toStdString();
    ASSERT_EQ(events("end").size(), 1U);
    EXPECT_EQ(events("end").front().value("kind").toString(), "busy");
    EXPECT_EQ(bench.terminal()->readRequests(), 0);
    holder.terminate(); // it closes the port, and its lock goes with it
    holder.waitForFinished();
}

// A reader that takes nothing holds up no device: the station goes on, closes its port once
// done, and only then waits for the reader.
TEST_F(Station, GoesOnWhileNobodyReadsItsOutput)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    const QByteArray full(::fcntl(ends[1], F_GETPIPE_SZ), 'x');
    ASSERT_EQ(::write(ends[1], full.constData(), static_cast<std::size_t>(full.size())),
              full.size());
    station.setChildProcessModifier([&ends] { ::dup2(ends[1], STDOUT_FILENO); });
    start({"--address-from", "10", "--rate", "19200", "--count", "2"});
    ::close(ends[1]);
    play({device(5, 4), step(BenchStep::Kind::Written), step(BenchStep::Kind::Wait, 200ms),
          device(6, 4), step(BenchStep::Kind::Written)});
    ASSERT_TRUE(waitFor([&] { return bench.terminal()->address() == 11; }, 10s));
    // Done with its devices: the port is closed and the lock gone while it waits.
    ASSERT_TRUE(waitFor([&] {
        return !lockedBy(test::machineLockFile(bench.terminal()->portPath()), stationPid);
    }));
    EXPECT_EQ(station.state(), QProcess::Running);
    QByteArray taken;
    char buffer[65536];
    EXPECT_TRUE(waitFor(
        [&] {
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got > 0)
                taken.append(buffer, got);
            return station.state() == QProcess::NotRunning;
        },
        10s));
    ::close(ends[0]);
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_TRUE(taken.contains("\"event\":\"end\"")) << "the output whole, in the end";
}

struct BadJournal
{
    const char* name;
    const char* text; // nullptr: a path that cannot be a journal
    const char* says;
};

class StationJournals : public Station, public testing::WithParamInterface<BadJournal>
{
};

TEST_P(StationJournals, ThatAreBadStopItBeforeAnythingIsSent)
{
    QString path = journal;
    if (GetParam().text) {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().text);
    } else if (QLatin1String(GetParam().name) == QLatin1String("a_fifo")) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
    } else {
        path = dir.filePath(QStringLiteral("missing/journal.csv"));
    }
    play({device(5, 4)});
    start({"--address-from", "10", "--rate", "19200", "--journal", path});
    const End end = finish(10s);
    EXPECT_EQ(end.status, 2);
    EXPECT_TRUE(end.err.contains(QString::fromUtf8(GetParam().says))) << end.err.toStdString();
    EXPECT_EQ(bench.terminal()->readRequests(), 0);
    EXPECT_EQ(events().size(), 1U) << "the usage error alone";
}

INSTANTIATE_TEST_SUITE_P(
    Files, StationJournals,
    testing::Values(BadJournal{"a_plan", "port,address,rate\na,1,9600\n",
                               "is not the journal's header"},
                    BadJournal{"cut_short",
                               "time,port,old address,old rate,new address,new rate,result\n"
                               "2026-12-17T09:30:00.125Z,a,5,9600,1",
                               "line 2 is cut short"},
                    BadJournal{"a_fifo", nullptr, "not a regular file"},
                    BadJournal{"in_no_folder", nullptr, "could not open the journal"}),
    test::RowName{});

// Ctrl+C or SIGTERM in each state: the port closed and its lock gone, the summary said, and
// the journal whole.
struct Interruption
{
    const char* name;
    bool plugged;
    bool deviceAnswers;
    bool deviceRefuses;
    const char* waitFor; // the event after which the signal comes
    int signal;
    const char* journalResult; // the device in hand's line, if it has one
};

class StationStopped : public Station, public testing::WithParamInterface<Interruption>
{
};

TEST_P(StationStopped, ClosesItsPortAndSaysHowFarItGot)
{
    const Interruption& row = GetParam();
    if (!row.plugged)
        bench.unplug();
    start({"--address-from", "10", "--rate", "19200", "--journal", journal});
    if (row.deviceAnswers) {
        BenchStep answering = device(5, 4);
        answering.refuse = row.deviceRefuses;
        play({answering});
    }
    ASSERT_TRUE(waitForEvent(row.waitFor));
    if (QLatin1String(row.waitFor) == QLatin1String("answered")) {
        ASSERT_TRUE(waitFor([&] { return bench.terminal()->writeFrames() > 0; }));
    }
    signal(row.signal);
    const End end = finish(5s);
    EXPECT_EQ(end.status, 128 + row.signal);
    EXPECT_TRUE(end.err.contains(" failed; ")) << end.err.toStdString();
    ASSERT_EQ(events("end").size(), 1U);
    EXPECT_EQ(events("end").front().value("reason").toString(), "stopped");
    const auto lines = cli::parseJournal(journalText().toUtf8());
    ASSERT_TRUE(std::holds_alternative<QList<cli::JournalEntry>>(lines))
        << std::get<QString>(lines).toStdString();
    const auto& entries = std::get<QList<cli::JournalEntry>>(lines);
    if (row.journalResult[0] == '\0') {
        EXPECT_TRUE(entries.isEmpty());
    } else {
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries.front().result.name(), "given");
        EXPECT_EQ(entries.back().result.name(), QLatin1String(row.journalResult));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, StationStopped,
    testing::Values(Interruption{"waiting_for_the_port", false, false, false, "waiting", SIGINT,
                                 ""},
                    Interruption{"waiting_for_a_device", true, false, false, "waiting", SIGINT, ""},
                    // The frame is out: its address may be stored, so the journal keeps it.
                    Interruption{"writing", true, true, true, "answered", SIGINT, "interrupted"},
                    Interruption{"waiting_for_the_device_to_go", true, true, false, "device",
                                 SIGTERM, "confirmed"}),
    test::RowName{});

} // namespace
} // namespace brenhollow
