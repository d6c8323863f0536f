#include "bad_command_lines.h"
#include "command_line.h"
#include "companion_run.h"
#include "device_input.h"
#include "device_session.h"
#include "fake_view.h"
#include "holders.h"
#include "late_line.h"
#include "lock_files.h"
#include "report.h"
#include "row_name.h"
#include "serial_com_port.h"
#include "setting_values.h"
#include "simulated_device.h"
#include "test_programs.h"
#include "wait.h"
#include "wired_link.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::BadLine;
using test::Companion;
using test::Finished;
using test::kBadLines;
using test::kResultsLost;
using test::waitFor;

TEST_F(Companion, ReadsTheDevice)
{
    device.setAddress(42);
    device.setRateCode(5);
    const Finished result = run({"read", device.portPath()});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, device.portPath().toUtf8() + ": address 42, rate 19200bps\n");
    EXPECT_TRUE(result.err.isEmpty()) << "progress only on a terminal";
}

TEST_F(Companion, ShowsProgressOnATerminalOnly)
{
    device.setSilent(true);
    const Finished shown = onTerminal({"read", device.portPath(), "--timeout", "2.5"});
    EXPECT_EQ(shown.status, 3);
    // One line, rewritten in place, and wiped at the end. How many seconds it shows depends on
    // how the machine kept pace; the count itself is the session's, tested on a driven clock.
    const QString terminal = QString::fromUtf8(shown.out);
    const QRegularExpression waiting(
        QStringLiteral("\\r\\x1b\\[Kbrenhollow-cli: waiting for %1, [0-9] s")
            .arg(QRegularExpression::escape(device.portPath())));
    EXPECT_TRUE(waiting.match(terminal).hasMatch()) << terminal.toStdString();
    EXPECT_FALSE(terminal.contains("s\n")) << "a new line for each second";
}

// With several ports, the line says how far the run has come before what it waits for.
TEST_F(Companion, ShowsHowManyPortsAreDoneOnATerminal)
{
    SimulatedDevice silent;
    silent.setSilent(true);
    const test::LockFileCleanup silentLock(test::machineLockFile(silent.portPath()));
    const Finished shown =
        onTerminal({"read", device.portPath(), silent.portPath(), "--timeout", "2.5"});
    EXPECT_EQ(shown.status, 3);
    const QString terminal = QString::fromUtf8(shown.out);
    const QRegularExpression waiting(
        QStringLiteral("\\r\\x1b\\[Kbrenhollow-cli: 1 of 2 done; waiting for %1, [0-9] s")
            .arg(QRegularExpression::escape(silent.portPath())));
    EXPECT_TRUE(waiting.match(terminal).hasMatch()) << terminal.toStdString();
}

TEST_F(Companion, ListsPortsUnderAHeadingOnATerminalOnly)
{
    const QByteArray shown = onTerminal({"ports"}).out;
    EXPECT_TRUE(shown.startsWith("PORT ")) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\t')) << "lined up with spaces for a person";
    const Finished plain = run({"ports"});
    EXPECT_FALSE(plain.out.startsWith("PORT")) << "scripts get the lines alone";
    if (!plain.out.isEmpty()) {
        EXPECT_EQ(plain.out.split('\n').front().count('\t'), 6) << plain.out.toStdString();
    }
}

// --quiet: results and errors, nothing else, at a terminal or not.
TEST_F(Companion, QuietSaysOnlyResultsAndErrors)
{
    const QStringList ports{device.portPath(), "/dev/brenhollow-no-such-port"};
    const Finished told = onTerminal(QStringList{"read"} + ports);
    EXPECT_TRUE(told.out.contains("1 of 2 read")) << told.out.toStdString();
    const Finished quiet = onTerminal(QStringList{"read"} + ports + QStringList{"--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_FALSE(quiet.out.contains("of 2 read")) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains("no such port")) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains("9600bps")) << quiet.out.toStdString();

    const Finished station = run({"station", device.portPath(), "--address-from", "20", "--rate",
                                  "19200", "--count", "1", "--quiet"});
    EXPECT_EQ(station.status, 0) << station.err.toStdString();
    EXPECT_TRUE(station.out.contains("confirmed in")) << station.out.toStdString();
    EXPECT_TRUE(station.err.isEmpty()) << station.err.toStdString();
}

// A person reading several devices at a terminal gets a table; a script the plain lines.
TEST_F(Companion, ReadsSeveralPortsAsATableOnATerminal)
{
    SimulatedDevice second;
    second.setAddress(123);
    second.setRateCode(6);
    const Finished terminal =
        onTerminal({"read", device.portPath(), second.portPath(), "/dev/brenhollow-no-such-port"});
    EXPECT_EQ(terminal.status, 1);
    const QString shown = QString::fromUtf8(terminal.out).remove(u'\r');
    const qsizetype width = std::max(device.portPath().size(), second.portPath().size());
    const QString portColumn = QStringLiteral("/dev/brenhollow-no-such-port");
    const qsizetype column = std::max(width, portColumn.size()) + 2;
    EXPECT_TRUE(shown.contains(QStringLiteral("PORT").leftJustified(column) +
                               "ADDRESS  RATE      RESULT\n"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(second.portPath().leftJustified(column) + "123      38400bps  ok\n"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(portColumn.leftJustified(column) +
                               "-        -         no such port (No such file or directory)\n"))
        << shown.toStdString();

    const Finished plain = run({"read", device.portPath(), second.portPath()});
    EXPECT_EQ(plain.out, device.portPath().toUtf8() + ": address 5, rate 9600bps\n" +
                             second.portPath().toUtf8() + ": address 123, rate 38400bps\n");
}

// A device that still reports its old settings right after the frame may be storing the new
// ones: it is asked again, not sent the frame again, for the first second.
TEST_F(Companion, WriteIsConfirmedAfterAWrongReportWithOneFrame)
{
    device.reportRateFor(2, 1);
    const Finished result = run({"write", device.portPath(), "--address", "7", "--rate", "4800"});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, device.portPath().toUtf8() + ": address 7, rate 4800bps, confirmed\n");
    EXPECT_EQ(device.address(), 7);
    EXPECT_EQ(device.rateCode(), 3);
    EXPECT_EQ(device.writeFrames(), 1);
}

// One that keeps reporting something else past that second is sent the frame again.
TEST_F(Companion, WriteIsSentAgainOnlyForAReportAskedASecondAfterTheFrame)
{
    device.reportRateFor(2, 1000); // wrong until further notice
    QElapsedTimer sinceFrame;
    qint64 secondFrameAfter = -1;
    int frames = 0;
    QObject::connect(&device, &SimulatedDevice::exchanged, [&](const QByteArray& got, auto) {
        if (!got.contains('@'))
            return;
        if (++frames == 1) {
            sinceFrame.start();
        } else if (frames == 2) {
            secondFrameAfter = sinceFrame.elapsed();
            device.reportRateFor(0, 0); // from here on it reports what it has
        }
    });
    const Finished result = run({"write", device.portPath(), "--address", "7", "--rate", "4800"});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(device.writeFrames(), 2);
    EXPECT_GE(secondFrameAfter, 1000) << "the frame went again within the first second";
}

// A device that stores a frame within the first second gets it once, however the machine's load
// delays the companion's asks and its reading of the answers: the companion, the device and a
// process that never stops computing share one core.
TEST_F(Companion, ASlowDeviceOnABusyMachineGetsTheFrameOnce)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0); // the device: this process
    QProcess busy;
    busy.setChildProcessModifier([&one] { ::sched_setaffinity(0, sizeof one, &one); });
    busy.start(QStringLiteral("/bin/sh"), {"-c", "while :; do :; done"});
    ASSERT_TRUE(busy.waitForStarted());

    device.setApplyDelay(300ms);
    for (int address = 1; address <= 5; ++address) {
        const int framesBefore = device.writeFrames();
        QProcess process;
        process.setChildProcessModifier([&one] { ::sched_setaffinity(0, sizeof one, &one); });
        process.start(QStringLiteral(BRENHOLLOW_CLI),
                      {"write", device.portPath(), "--address", QString::number(address), "--rate",
                       address % 2 ? "2400" : "4800"});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(device.writeFrames() - framesBefore, 1) << "write " << address;
    }
    busy.kill();
    busy.waitForFinished();
    ::sched_setaffinity(0, sizeof before, &before);
}

TEST_F(Companion, WriteConfirmsTheAddressToo)
{
    device.setRefusing(true); // keeps address 5, rate 9600
    const Finished result =
        run({"write", device.portPath(), "--address", "6", "--rate", "9600", "--timeout", "3"});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(
        result.err.contains("did not confirm within 3 s; it last reported address 5, rate 9600bps"))
        << result.err.toStdString();
    EXPECT_GE(device.writeFrames(), 1); // when it is sent again: the session's tests
}

// A device that answers as the protocol allows: several reports in one answer, cut anywhere.
struct AnswerCase
{
    const char* name;
    const char* answer;
    int pieceSize;
    QStringList arguments;
    int status;
    int address;
    int rate;
    bool confirmed;
};

class Answers : public Companion, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(Answers, AreTakenInWireOrder)
{
    device.setRefusing(true);
    device.setAnswer(GetParam().answer);
    device.setPieces(GetParam().pieceSize, 5ms);
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("PORT"), device.portPath());
    const Finished result = run(arguments << "--json");
    EXPECT_EQ(result.status, GetParam().status) << result.out.toStdString();
    const auto object = QJsonDocument::fromJson(result.out).object();
    const std::pair reported{object.value("reported").toObject().value("address").toInt(-1),
                             object.value("reported").toObject().value("rate").toInt(-1)};
    if (arguments.front() == "write") {
        EXPECT_EQ(object.value("confirmed").toBool(), GetParam().confirmed);
    }
    if (GetParam().status == 0 || arguments.front() == "read") {
        EXPECT_EQ(reported, std::pair(GetParam().address, GetParam().rate));
        return;
    }
    // Unconfirmed, the time may end anywhere in an answer: the last report is one of the
    // answer's, never a pair made of two.
    const std::pair first{5, 4800};
    const std::pair second{GetParam().address, GetParam().rate};
    EXPECT_TRUE(reported == first || reported == second)
        << reported.first << " / " << reported.second;
}

const QStringList kWrite7At4800{"write",  "PORT", "--address", "7",
                                "--rate", "4800", "--timeout", "1.5"};

INSTANTIATE_TEST_SUITE_P(
    Streams, Answers,
    testing::Values(
        // Neither report is 7 / 4800; the last one the device gave is 7 / 9600.
        AnswerCase{"two_reports_neither_written", "@005}003@007}004", 0, kWrite7At4800, 3, 7, 9600,
                   false},
        AnswerCase{"the_same_cut_in_threes", "@005}003@007}004", 3, kWrite7At4800, 3, 7, 9600,
                   false},
        AnswerCase{"written_after_noise", "zz@005x}003@007}003\r\n", 0, kWrite7At4800, 0, 7, 4800,
                   true},
        AnswerCase{"read_takes_the_first_pair",
                   "@001}001@002}002",
                   0,
                   {"read", "PORT"},
                   0,
                   1,
                   1200,
                   false},
        AnswerCase{"read_cut_byte_by_byte",
                   "}002@001}001@002}002",
                   1,
                   {"read", "PORT"},
                   0,
                   1,
                   1200,
                   false}),
    test::RowName{});

TEST_F(Companion, SilentDeviceIsNoAnswer)
{
    device.setSilent(true);
    const Finished result = run({"read", device.portPath(), "--timeout", "1", "--json"});
    EXPECT_EQ(result.status, 3);
    const auto object = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(object.value("port").toString(), device.portPath());
    EXPECT_TRUE(object.value("error").toString().contains("did not answer within 1 s"));
    EXPECT_FALSE(object.contains("address"));
}

// A local port's run maps no network library; a server's port loads the network module, and
// Qt's network library with it. Looked at in the running program, while each waits.
TEST_F(Companion, OnlyAServersPortLoadsTheNetwork)
{
    const auto mapped = [](QProcess& process) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    };
    device.setSilent(true);
    const std::pair<QString, bool> cases[]{
        {device.portPath(), false},
        // Nothing listens there: it is asked again until the limit.
        {QStringLiteral("rfc2217://127.0.0.1:9"), true}};
    for (const auto& [port, loads] : cases) {
        const bool network = loads; // a lambda takes no structured binding
        auto process = startCompanion({"read", port, "--wait", "--timeout", "5"});
        QByteArray maps;
        // Waiting: the device was asked, or the module loaded (a look in the middle of its
        // loading may find it mapped before the libraries it needs are).
        EXPECT_TRUE(waitFor(
            [&] {
                maps = mapped(*process);
                return maps.contains("libQt6SerialPort") &&
                       (network
                            ? maps.contains("brenhollow-network") && maps.contains("libQt6Network")
                            : device.readRequests() > 0);
            },
            5s))
            << port.toStdString();
        EXPECT_EQ(maps.contains("libQt6Network"), network) << port.toStdString();
        EXPECT_EQ(maps.contains("brenhollow-network"), network) << port.toStdString();
        process->terminate();
        (void)finish(*process);
    }
}

// Without its network module beside it, the companion still reads local ports, and a
// server's port fails with the reason.
TEST_F(Companion, WithoutItsNetworkModuleAServersPortSaysWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString alone = folder.filePath(QStringLiteral("bin/brenhollow-cli"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRENHOLLOW_CLI), alone));
    const Finished server = run({"read", "rfc2217://127.0.0.1:9", "--json"}, 30s, alone);
    EXPECT_EQ(server.status, 1);
    const auto object = QJsonDocument::fromJson(server.out).object();
    EXPECT_EQ(object.value("kind").toString(), "failed");
    EXPECT_TRUE(object.value("error").toString().contains(
        "this program cannot reach servers: its network part could not be loaded"))
        << server.out.toStdString();
    const Finished local = run({"read", device.portPath()}, 30s, alone);
    EXPECT_EQ(local.status, 0) << local.err.toStdString();
}

// What came back tells why a device did not answer: against real pseudo-terminals, one kind of
// line each.
struct VerdictCase
{
    const char* name;
    bool write;
    bool silent;
    bool echo;
    bool refusing;
    QByteArray answer; // what the device sends for every ask instead of its report
    const char* kind;
    const char* says;
    int reports; // at least
};

QByteArray noiseAtAnotherSpeed()
{
    // What a line at another speed gives: bytes, never the two packet starts.
    QByteArray noise;
    for (int i = 0; noise.size() < 37; ++i) {
        const char byte = static_cast<char>((i * 73 + 11) % 256);
        if (byte != '@' && byte != '}' && byte != '^')
            noise += byte;
    }
    return noise;
}

class Verdicts : public Companion, public testing::WithParamInterface<VerdictCase>
{
};

TEST_P(Verdicts, SayWhatCameBack)
{
    const VerdictCase& row = GetParam();
    device.setSilent(row.silent);
    device.setEcho(row.echo);
    device.setRefusing(row.refusing);
    device.setAnswer(row.answer);
    QStringList arguments{row.write ? "write" : "read", device.portPath(), "--timeout", "1.5",
                          "--json"};
    if (row.write)
        arguments << "--address"
                  << "7"
                  << "--rate"
                  << "4800";
    const Finished result = run(arguments);
    EXPECT_EQ(result.status, 3) << result.out.toStdString();
    const auto object = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(object.value("kind").toString(), row.kind);
    EXPECT_TRUE(object.value("error").toString().contains(QString::fromUtf8(row.says)))
        << object.value("error").toString().toStdString();
    EXPECT_GE(object.value("reports").toInt(-1), row.reports);
    const auto bytesIn = object.value("bytesIn").toInteger(-1);
    EXPECT_EQ(bytesIn == 0, QByteArray(row.kind) == "silent") << bytesIn;
    if (row.write) {
        EXPECT_EQ(object.value("wanted").toObject(), (QJsonObject{{"address", 7}, {"rate", 4800}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Verdicts,
    testing::Values(
        VerdictCase{"silent",
                    false,
                    true,
                    false,
                    false,
                    {},
                    "silent",
                    "no byte came back: is the device powered, connected to this port, and TX "
                    "and RX not swapped?",
                    0},
        VerdictCase{"silent_write",
                    true,
                    true,
                    false,
                    false,
                    {},
                    "silent",
                    "did not confirm within 1.5 s; no byte came back",
                    0},
        VerdictCase{"noise", false, false, false, false, noiseAtAnotherSpeed(), "noise",
                    " bytes came back but no report: is this the device, and does it speak at "
                    "19200 bit/s?",
                    0},
        VerdictCase{"address_packets_only", false, false, false, false, "@005", "partial",
                    "the device sent address packets but no rate packet", 0},
        VerdictCase{"rate_packets_only", true, false, false, false, "}004\r\n", "partial",
                    "the device sent rate packets but no address packet", 0},
        VerdictCase{"packets_never_paired", false, false, false, false, "@005x}004", "partial",
                    "the device sent address and rate packets, but never a rate packet right "
                    "behind an address packet",
                    0},
        VerdictCase{"loopback_plug",
                    true,
                    true,
                    true,
                    false,
                    {},
                    "echo",
                    "the line echoes what is sent and no device answered within 1.5 s",
                    0},
        VerdictCase{
            "refusing", true, false, false, true, {}, "refused", "did not confirm within 1.5 s", 1},
        VerdictCase{"refusing_behind_an_echo",
                    true,
                    false,
                    true,
                    true,
                    {},
                    "refused",
                    "did not confirm within 1.5 s",
                    1}),
    test::RowName{});

// However late the echo comes back, even after the next ask went out: no write is confirmed by
// the line alone, and behind the echo a device confirms every write.
class OnALateLine : public Companion, public testing::WithParamInterface<test::LateLine>
{
};

TEST_P(OnALateLine, OnlyTheDeviceConfirms)
{
    test::putOnLine(device, GetParam());
    const Finished result = run({"write", device.portPath(), "--address", "8", "--rate", "2400",
                                 "--timeout", "3", "--json"});
    test::expectWriteOutcome(result, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Delays, OnALateLine, testing::ValuesIn(test::lateLines()),
                         test::lateLineName);

TEST_F(Companion, NoiseIsCountedByTheBytes)
{
    device.setAnswer("\xff\xfe");
    const Finished result = run({"read", device.portPath(), "--timeout", "1"});
    EXPECT_EQ(result.status, 3);
    // Asked at the start and once a second: two answers of two bytes, or more on a slow run.
    const QRegularExpression counted(QStringLiteral(
        "the device did not answer within 1 s; ([0-9]+) bytes came back but no report"));
    const auto match = counted.match(QString::fromUtf8(result.err));
    ASSERT_TRUE(match.hasMatch()) << result.err.toStdString();
    EXPECT_EQ(match.captured(1).toInt() % 2, 0);
    EXPECT_GE(match.captured(1).toInt(), 2);
}

// Every chunk of every port, both ways, in time order, each line naming its port.
TEST_F(Companion, TracesEveryChunkOfEveryPort)
{
    SimulatedDevice second;
    second.setAddress(9);
    const test::LockFileCleanup secondLock{test::machineLockFile(second.portPath())};
    const Finished text = run({"read", device.portPath(), second.portPath(), "--trace"});
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    const QList<QByteArray> lines = text.err.trimmed().split('\n');
    qint64 last = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        EXPECT_GE(fields[0].toLongLong(), last) << "in time order";
        last = fields[0].toLongLong();
    }
    for (const SimulatedDevice* each : {&device, &second}) {
        const QByteArray port = each->portPath().toUtf8();
        EXPECT_TRUE(text.err.contains(" " + port + " out ^\n")) << text.err.toStdString();
        EXPECT_TRUE(text.err.contains(" " + port + " in  @00" +
                                      QByteArray::number(each->address()) + "}004\n"))
            << text.err.toStdString();
    }
    EXPECT_EQ(text.out.count('\n'), 2) << "the results as without a trace";

    // JSON lines to a file of its own; the results stay on standard output.
    QTemporaryDir dir;
    const QString file = dir.filePath("trace.jsonl");
    const Finished json = run({"write", device.portPath(), "--address", "8", "--rate", "2400",
                               "--json", "--trace=" + file, "--trace-time", "wall"});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    EXPECT_TRUE(json.err.isEmpty()) << json.err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(json.out).object().value("confirmed").toBool());
    QFile traced(file);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = traced.readAll().trimmed().split('\n');
    ASSERT_GE(entries.size(), 5);
    // The ask that shows the line, its answer, then the frame.
    const auto first = QJsonDocument::fromJson(entries.front()).object();
    EXPECT_EQ(first.value("dir").toString(), "out");
    EXPECT_EQ(first.value("bytes").toString(), "^");
    const auto frame = QJsonDocument::fromJson(entries.at(2)).object();
    EXPECT_EQ(frame.value("dir").toString(), "out");
    EXPECT_EQ(frame.value("bytes").toString(), "@008}002");
    EXPECT_EQ(frame.value("port").toString(), device.portPath());
    // The wall clock in UTC, as events and journals have it, beside the milliseconds.
    const QDateTime at = QDateTime::fromString(frame.value("time").toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(at.isValid() && at.timeSpec() == Qt::UTC)
        << frame.value("time").toString().toStdString();
    EXPECT_TRUE(frame.value("t").isDouble());
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(), [](const QByteArray& entry) {
        const auto object = QJsonDocument::fromJson(entry).object();
        return object.value("dir") == "in" && object.value("bytes") == "@008}002";
    }));
}

// An output that stops taking the trace holds up no port: the conversation ends, the port is
// let go, and the run ends once the trace is out, or says it could not be written.
struct StuckTrace
{
    const char* name;
    bool stuckFile;
};

class TraceThatStops : public Companion, public testing::WithParamInterface<StuckTrace>
{
};

TEST_P(TraceThatStops, HoldsUpNoPort)
{
    int pipe[2] = {-1, -1};
    QTemporaryDir dir;
    QProcess server;
    QStringList arguments{"read", device.portPath(), "--trace"};
    QProcess process;
    if (GetParam().stuckFile) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a FUSE server of the test's own needs root";
        const QString mountPoint = dir.filePath(QStringLiteral("stuck"));
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        server.start(QStringLiteral(STUCK_FS), {mountPoint, "--at-write"});
        if (!server.waitForReadyRead(5000)) {
            server.waitForFinished(5000);
            if (server.exitCode() == 77)
                GTEST_SKIP() << "no FUSE here: " << server.readAllStandardError().toStdString();
            FAIL() << server.readAllStandardError().toStdString();
        }
        arguments.last() = "--trace=" + mountPoint + "/file";
    } else {
        // A pipe that is full before the run starts, and that nobody reads.
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        while (::write(pipe[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(pipe[1], F_SETFL, 0);
        const int writeEnd = pipe[1];
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    }
    process.start(QStringLiteral(BRENHOLLOW_CLI), arguments);
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return device.readRequests() >= 1; }, 10s));
    // Answered and let go while the trace still waits.
    EXPECT_TRUE(waitFor([&] { return !port_claims::deviceHolder(device.portPath()).holder; }, 10s));
    EXPECT_EQ(process.state(), QProcess::Running);
    SerialComPort port;
    port.setPort(device.portPath());
    EXPECT_NO_THROW(port.open());
    port.close();

    if (GetParam().stuckFile) {
        server.kill(); // the write that waited fails
        server.waitForFinished();
    } else {
        std::thread reader([read = pipe[0]] {
            char buffer[65536];
            while (::read(read, buffer, sizeof buffer) > 0) {
            }
        });
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 10s));
        ::close(pipe[1]);
        reader.join();
        ::close(pipe[0]);
    }
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 10s));
    EXPECT_EQ(process.readAllStandardOutput(),
              device.portPath().toUtf8() + ": address 5, rate 9600bps\n");
    if (GetParam().stuckFile) {
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAllStandardError().startsWith(
            "brenhollow-cli: could not write the trace ("));
        ::umount2(QFile::encodeName(dir.filePath(QStringLiteral("stuck"))).constData(), MNT_DETACH);
    } else {
        EXPECT_EQ(process.exitCode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TraceThatStops,
                         testing::Values(StuckTrace{"full_pipe", false},
                                         StuckTrace{"file_system_that_stops", true}),
                         test::RowName{});

// --wait: a port that appears after the command was given, told by the system.
struct LatePort
{
    const char* name;
    const char* path;            // the port as given, in the test's folder
    int appearsAfterMs;          // -1: never
    const char* folderMadeLater; // made with the link, when not empty
};

class WaitingForAPort : public Companion, public testing::WithParamInterface<LatePort>
{
};

TEST_P(WaitingForAPort, WithinTheOneLimit)
{
    const LatePort& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(row.path));
    if (row.appearsAfterMs >= 0) {
        QTimer::singleShot(row.appearsAfterMs, [&] {
            if (*row.folderMadeLater)
                QDir().mkpath(dir.filePath(QString::fromLatin1(row.folderMadeLater)));
            QFile::link(device.portPath(), path);
        });
    }
    QElapsedTimer took;
    took.start();
    const Finished result = run({"read", path, "--wait", "--timeout", "3", "--json"});
    const auto object = QJsonDocument::fromJson(result.out).object();
    if (row.appearsAfterMs < 0) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(object.value("kind").toString(), "missing");
        EXPECT_EQ(object.value("error").toString(),
                  path + ": no such port appeared within 3 s (No such file or directory)");
        EXPECT_GE(took.elapsed(), 2900);
        return;
    }
    EXPECT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_EQ(object.value("reported").toObject().value("address").toInt(), 5);
    EXPECT_GE(device.readRequests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, WaitingForAPort,
                         testing::Values(LatePort{"appears_late", "port", 700, ""},
                                         LatePort{"as_a_link_in_a_folder_still_to_come",
                                                  "by-id/usb-dev-port0", 700, "by-id"},
                                         LatePort{"never", "port", -1, ""}),
                         test::RowName{});

// With the system's inotify watches, or its watchers, used up (none left to this user, in a
// user namespace of the test's own), --wait looks once a second instead, and says so once, in
// its own words alone.
struct InotifyLimit
{
    const char* name;
    const char* setting; // under /proc/sys/user
    const char* said;
};

class WithoutInotify : public Companion, public testing::WithParamInterface<InotifyLimit>
{
};

TEST_P(WithoutInotify, WaitingLooksOnATimerAndSaysSo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("port"));
    QTimer::singleShot(700, [&] { QFile::link(device.portPath(), path); });
    const Finished result =
        run({"-c",
             QStringLiteral("echo 0 > /proc/sys/user/%1 || exit 77; exec \"$0\" read \"$1\" "
                            "--wait --timeout 4 --json")
                 .arg(QLatin1String(GetParam().setting)),
             QStringLiteral(BRENHOLLOW_CLI), path},
            20s, QStringLiteral("unshare"), {"--user", "--map-root-user", "sh"});
    if (result.status == 77 || result.err.contains("unshare failed"))
        GTEST_SKIP() << "no user namespace of its own here";
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(result.out)
                  .object()
                  .value("reported")
                  .toObject()
                  .value("address")
                  .toInt(),
              5);
    EXPECT_EQ(result.err,
              QStringLiteral("brenhollow-cli: %1: the system will not watch %2; looking for the "
                             "port once a second instead\n")
                  .arg(path, QString::fromLatin1(GetParam().said).replace("%1", dir.path()))
                  .toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Limits, WithoutInotify,
                         testing::Values(InotifyLimit{"watches", "max_inotify_watches",
                                                      "%1 (its inotify watches are used up: "
                                                      "fs.inotify.max_user_watches)"},
                                         InotifyLimit{"watchers", "max_inotify_instances",
                                                      "for it (its inotify watchers are used up: "
                                                      "fs.inotify.max_user_instances)"}),
                         test::RowName{});

// Many ports under the usual soft limit of open files, far below its hard one: the run raises
// its limit and reads them all. Where the hard limit itself is reached, the ports past it say
// so, naming the limit.
TEST_F(Companion, ManyPortsAreReadUnderALowSoftLimitOfOpenFiles)
{
    std::vector<std::unique_ptr<SimulatedDevice>> devices(120);
    std::vector<std::unique_ptr<test::LockFileCleanup>> locks;
    QStringList names;
    for (auto& each : devices) {
        each = std::make_unique<SimulatedDevice>();
        names << each->portPath();
        locks.push_back(
            std::make_unique<test::LockFileCleanup>(test::machineLockFile(each->portPath())));
    }
    const auto readUnder = [&](const char* limit) {
        const QStringList arguments =
            QStringList{"-c",
                        QStringLiteral("ulimit %1 || exit 77; exec \"$0\" \"$@\"")
                            .arg(QLatin1String(limit)),
                        QStringLiteral(BRENHOLLOW_CLI), "read"} +
            names + QStringList{"--json"};
        return run(arguments, 60s, QStringLiteral("bash"));
    };
    const Finished soft = readUnder("-Sn 64");
    if (soft.status == 77)
        GTEST_SKIP() << "no soft limit to set here";
    EXPECT_EQ(soft.status, 0) << soft.out.left(400).toStdString();
    EXPECT_EQ(soft.out.count("\"reported\""), 120);

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer) || __has_feature(address_sanitizer)
    // The sanitizers' own checks need descriptors: with none left they report what is not
    // (the check of an object's type tests memory through a pipe it cannot make).
    GTEST_SKIP() << "the limit reached is not for a sanitized program";
#endif
#endif
    const Finished hard = readUnder("-n 64");
    EXPECT_EQ(hard.status, 1);
    EXPECT_TRUE(hard.out.contains("this program may have no more files open (its limit, 64, is "
                                  "reached: raise it with ulimit -n"))
        << hard.out.left(400).toStdString();
    EXPECT_FALSE(hard.out.contains("Too many open files")) << "said once";
}

TEST_F(Companion, WithoutWaitAMissingPortFailsAtOnce)
{
    QElapsedTimer took;
    took.start();
    const Finished result = run({"read", "/dev/brenhollow-no-such-port", "--timeout", "20"});
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(took.elapsed(), 10000);
    // And says where the ports that are there are listed: once, to people, not to scripts.
    EXPECT_EQ(result.err, "brenhollow-cli: /dev/brenhollow-no-such-port: no such port (No such "
                          "file or directory)\nbrenhollow-cli: 'brenhollow-cli ports' lists the "
                          "serial ports there are\n");
    const Finished json = run({"read", "COM3", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(json.err.isEmpty()) << json.err.toStdString();
}

// At a terminal, a batch ends with how it went.
TEST_F(Companion, ABatchEndsWithASummaryOnATerminal)
{
    const Finished terminal =
        onTerminal({"write", device.portPath(), "/dev/brenhollow-no-such-port", "--address-from",
                    "7", "--rate", "9600"});
    EXPECT_EQ(terminal.status, 1);
    const QString shown = QString::fromUtf8(terminal.out).remove(u'\r');
    EXPECT_TRUE(shown.endsWith("brenhollow-cli: 1 of 2 confirmed; 1 failed: 1 missing\n"))
        << shown.toStdString();
    // A write's table as a read's, its result saying what a failed row wanted.
    const qsizetype column = QStringLiteral("/dev/brenhollow-no-such-port").size() + 2;
    EXPECT_TRUE(
        shown.contains(QStringLiteral("PORT").leftJustified(column) + "ADDRESS  RATE     RESULT\n"))
        << shown.toStdString();
    EXPECT_TRUE(
        shown.contains(device.portPath().leftJustified(column) + "7        9600bps  confirmed\n"))
        << shown.toStdString();
    EXPECT_TRUE(
        shown.contains(QStringLiteral("/dev/brenhollow-no-such-port").leftJustified(column) +
                       "-        -        no such port (No such file or directory); "
                       "wanted address 8, rate 9600bps\n"))
        << shown.toStdString();

    // Scripts get the lines alone.
    const Finished plain = run({"write", device.portPath(), "/dev/brenhollow-no-such-port",
                                "--address-from", "7", "--rate", "9600"});
    EXPECT_FALSE(plain.err.contains("of 2")) << plain.err.toStdString();
}

TEST_F(Companion, UnopenablePortsFailAndTheHighestStatusWins)
{
    const test::LockFileCleanup holderLock{test::machineLockFile(device.portPath())};
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {device.portPath()}));
    SimulatedDevice silent;
    silent.setSilent(true);
    const Finished result = run({"read", device.portPath(), "/dev/brenhollow-no-such-port",
                                 silent.portPath(), "--timeout", "1", "--json"});
    EXPECT_EQ(result.status, 3);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    // Who holds it, where the system shows it.
    const auto busy = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(busy.value("error").toString().toStdString(),
              QStringLiteral("%1: busy: held by pid %2 (port_holder) (Device or resource busy)")
                  .arg(device.portPath())
                  .arg(holder.processId())
                  .toStdString());
    EXPECT_EQ(busy.value("kind").toString(), "busy");
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("kind").toString(), "missing");
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("kind").toString(), "silent");
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("error").toString(),
              "/dev/brenhollow-no-such-port: no such port (No such file or directory)");
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("port").toString(),
              silent.portPath());
    holder.terminate();
    holder.waitForFinished();

    const Finished missing = run({"read", "/dev/brenhollow-no-such-port"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
}

// A program that merely has the device open holds it too, whatever name each side uses: the
// companion names it and sends the device nothing.
class HeldWithoutALock : public Companion, public testing::WithParamInterface<const char*>
{
};

TEST_P(HeldWithoutALock, IsBusyAndNamesItsHolder)
{
    QTemporaryDir dir;
    const QString byId = test::byIdLink(dir, device.portPath());
    ASSERT_FALSE(byId.isEmpty());
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {QLatin1String(GetParam()), device.portPath()}));
    const Finished result = run({"write", byId, "--address", "7", "--rate", "9600"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.toStdString(),
              QStringLiteral("brenhollow-cli: %1: busy: held by pid %2 (port_holder) (Device or "
                             "resource busy); wanted address 7, rate 9600bps\n")
                  .arg(byId)
                  .arg(holder.processId())
                  .toStdString());
    EXPECT_EQ(device.writeFrames(), 0);
    EXPECT_EQ(device.readRequests(), 0);
    holder.terminate();
    holder.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldWithoutALock,
                         testing::Values("--open", "--exclusive", "--flock"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param + 2);
                         });

// A result that never reached its reader is no success.
struct LostOutput
{
    const char* name;
    QStringList arguments;
    bool outputFull; // else standard error is
    bool silent;     // the device never answers
    int status;
    const char* says; // on standard error, when it can be written
};

class LostOutputs : public Companion, public testing::WithParamInterface<LostOutput>
{
};

TEST_P(LostOutputs, EndWithStatusOne)
{
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("PORT"), device.portPath());
    device.setSilent(GetParam().silent);
    QProcess process;
    if (GetParam().outputFull)
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    else
        process.setStandardErrorFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(BRENHOLLOW_CLI), arguments);
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), GetParam().status);
    if (GetParam().outputFull) {
        EXPECT_EQ(process.readAllStandardError(), QByteArray(GetParam().says));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LostOutputs,
    testing::Values(
        LostOutput{"read", {"read", "PORT"}, true, false, 1, kResultsLost},
        LostOutput{"read_json", {"read", "PORT", "--json"}, true, false, 1, kResultsLost},
        LostOutput{"write",
                   {"write", "PORT", "--address", "3", "--rate", "2400"},
                   true,
                   false,
                   1,
                   kResultsLost},
        LostOutput{"version", {"--version"}, true, false, 1, kResultsLost},
        LostOutput{"help", {"--help"}, true, false, 1, kResultsLost},
        LostOutput{"no_answer_message", {"read", "PORT", "--timeout", "0.5"}, false, true, 1, ""},
        LostOutput{"nothing_to_say_there", {"read", "PORT"}, false, false, 0, ""}),
    test::RowName{});

class UsageErrors : public Companion, public testing::WithParamInterface<BadLine>
{
};

TEST_P(UsageErrors, SendNothing)
{
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("PORT"), device.portPath());
    const Finished result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.contains(GetParam().says)) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    ASSERT_TRUE(test::deviceHasReadEverything(device));
    EXPECT_EQ(device.readRequests() + device.writeFrames(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, UsageErrors, testing::ValuesIn(kBadLines), test::RowName{});

TEST_F(Companion, PortsRunSideBySide)
{
    // The first device stays silent; were the ports taken one after another, the others
    // would be asked only once its time was up.
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    QStringList arguments{"write"};
    std::vector<int> requests; // which device was asked, in order
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<SimulatedDevice>());
        devices.back()->setSilent(i == 0);
        arguments << devices.back()->portPath();
        QObject::connect(devices.back().get(), &SimulatedDevice::exchanged,
                         [&requests, i](const QByteArray& received, const QByteArray&) {
                             if (received.contains('^'))
                                 requests.push_back(i);
                         });
    }
    arguments << "--address"
              << "9"
              << "--rate"
              << "1200"
              << "--timeout"
              << "2.5";
    const Finished result = run(arguments);
    EXPECT_EQ(result.status, 3);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(devices[1]->portPath().toUtf8()));
    EXPECT_TRUE(lines[1].startsWith(devices[2]->portPath().toUtf8()));
    EXPECT_TRUE(result.err.startsWith("brenhollow-cli: " + devices[0]->portPath().toUtf8()));
    const auto lastSilent = std::find(requests.rbegin(), requests.rend(), 0);
    const auto firstOther = std::find(requests.begin(), requests.end(), 1);
    ASSERT_NE(lastSilent, requests.rend());
    ASSERT_NE(firstOther, requests.end());
    EXPECT_LT(firstOther - requests.begin(), requests.rend() - lastSilent - 1)
        << "the second port was asked only after the first was done";
}

// A cabinet of devices, each its own address: from a plan (also on standard input) and with
// --address-from, results in the plan's order.
TEST_F(Companion, WritesEachDeviceItsOwnSettings)
{
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    for (int i = 0; i < 4; ++i)
        devices.push_back(std::make_unique<SimulatedDevice>());
    QTemporaryDir dir;
    const QString planPath = dir.filePath(QStringLiteral("cabinet.csv"));
    QByteArray plan = "# cabinet 3\nport,address,rate\n";
    for (int i = 0; i < 4; ++i)
        plan += devices[i]->portPath().toUtf8() + "," + QByteArray::number(20 + i) + ",19200\n";
    {
        QFile file(planPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plan);
    }
    const Finished fromFile = run({"write", "--plan", planPath, "--json"});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err.toStdString();
    const QList<QByteArray> lines = fromFile.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto object = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(object.value("port").toString(), devices[i]->portPath());
        EXPECT_EQ(object.value("reported").toObject().value("address").toInt(), 20 + i);
        EXPECT_TRUE(object.value("confirmed").toBool());
        EXPECT_EQ(devices[i]->address(), 20 + i);
        EXPECT_EQ(devices[i]->rateCode(), 5);
    }

    QProcess fromInput;
    fromInput.start(QStringLiteral(BRENHOLLOW_CLI), {"write", "--plan", "-"});
    ASSERT_TRUE(fromInput.waitForStarted());
    fromInput.write(QByteArray(plan).replace(",19200", ",1200"));
    fromInput.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] { return fromInput.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(fromInput.exitCode(), 0) << fromInput.readAllStandardError().toStdString();
    EXPECT_EQ(devices[3]->rateCode(), 1);

    QStringList counted{"write"};
    for (const auto& each : devices)
        counted << each->portPath();
    const Finished numbered = run(counted << "--address-from"
                                          << "100"
                                          << "--rate"
                                          << "9600");
    EXPECT_EQ(numbered.status, 0) << numbered.err.toStdString();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(devices[i]->address(), 100 + i);
}

TEST_F(Companion, APathThatIsNotUtf8IsRefusedNotTakenForAnother)
{
    QTemporaryDir dir;
    // The file Qt would open instead: the same name with U+FFFD for the byte.
    const QString lookalike = dir.filePath(QStringLiteral("port-\uFFFD"));
    ASSERT_TRUE(QFile::link(device.portPath(), lookalike));
    QProcess process;
    process.start(QStringLiteral("bash"), {"-c", "exec \"$0\" read \"$1/$(printf 'port-\\377')\"",
                                           BRENHOLLOW_CLI, dir.path()});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("is not UTF-8 text"));
    ASSERT_TRUE(test::deviceHasReadEverything(device));
    EXPECT_EQ(device.readRequests(), 0) << "another file was opened";
}

TEST_F(Companion, BadPlansAndPortsNamedTwiceSendNothing)
{
    QTemporaryDir dir;
    const QString planPath = dir.filePath(QStringLiteral("bad.csv"));
    {
        QFile file(planPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("port,address,rate\n" + device.portPath().toUtf8() +
                   ",1,9600\nx,300,9600\ny,2,77\n");
    }
    const Finished bad = run({"write", "--plan", planPath, "--json"});
    EXPECT_EQ(bad.status, 2);
    // One usage object for each bad line, with the line, for a script to pick out.
    const QList<QByteArray> objects = bad.out.trimmed().split('\n');
    ASSERT_EQ(objects.size(), 2) << bad.out.toStdString();
    for (int i = 0; i < 2; ++i) {
        const QJsonObject object = QJsonDocument::fromJson(objects[i]).object();
        EXPECT_EQ(object.value("kind").toString(), "usage");
        EXPECT_EQ(object.value("line").toInt(), 3 + i);
        EXPECT_TRUE(object.value("error").toString().startsWith(
            QStringLiteral("plan line %1: the ").arg(3 + i)))
            << objects[i].toStdString();
    }
    EXPECT_TRUE(bad.err.startsWith("brenhollow-cli: plan line 3: the address must be"))
        << bad.err.toStdString();
    // What is wrong is the file, not the command line: no help is offered for it.
    EXPECT_FALSE(bad.err.contains("--help")) << bad.err.toStdString();

    const Finished missing = run({"write", "--plan", dir.filePath(QStringLiteral("none.csv"))});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.contains("could not read the plan")) << missing.err.toStdString();
    EXPECT_FALSE(missing.err.contains("--help")) << missing.err.toStdString();
    const Finished wrongLine = run({"write", "--plan", planPath, "--address", "3"});
    EXPECT_EQ(wrongLine.status, 2);
    EXPECT_TRUE(wrongLine.err.endsWith("Try 'brenhollow-cli --help'.\n"))
        << wrongLine.err.toStdString();

    const QString link = dir.filePath(QStringLiteral("ttyUSB-by-id"));
    ASSERT_TRUE(QFile::link(device.portPath(), link));
    const Finished twice = run({"read", device.portPath(), link});
    EXPECT_EQ(twice.status, 2);
    EXPECT_TRUE(twice.err.contains("are the same port")) << twice.err.toStdString();
    // A server's port too, however its host is written.
    const Finished remote = run({"read", "rfc2217://Gateway:4001", "rfc2217://gateway:4001/"});
    EXPECT_EQ(remote.status, 2);
    EXPECT_TRUE(remote.err.contains("are the same port")) << remote.err.toStdString();
    ASSERT_TRUE(test::deviceHasReadEverything(device));
    EXPECT_EQ(device.readRequests() + device.writeFrames(), 0);
}

// A port from a plan is its bytes, as one from the command line: what the system cannot be
// given as it stands is a usage error naming its line, and nothing is opened or locked.
TEST_F(Companion, PlanPortsTheSystemCannotTakeAsTheyStandOpenNothing)
{
    struct Row
    {
        QByteArray port;
        const char* says;
    };
    const QByteArray path = QFile::encodeName(device.portPath());
    for (const Row& row : {Row{path + QByteArray("\0junk", 5),
                               "plan line 3: a NUL byte, which no port name can hold"},
                           Row{path + "-\xff", "plan line 3: bytes that are not UTF-8 text"}}) {
        QTemporaryDir dir;
        const QString planPath = dir.filePath(QStringLiteral("plan.csv"));
        QFile file(planPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("port,address,rate\n# any bytes in a comment: \xff\n" + row.port + ",7,9600\n");
        file.close();
        const Finished result = run({"write", "--plan", planPath});
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.startsWith(QByteArray("brenhollow-cli: ") + row.says))
            << result.err.toStdString();
        EXPECT_FALSE(result.err.contains("Broken filename")) << result.err.toStdString();
    }
    ASSERT_TRUE(test::deviceHasReadEverything(device));
    EXPECT_EQ(device.readRequests() + device.writeFrames(), 0);
    EXPECT_FALSE(QFile::exists(deviceLock.path()));
}

// What is no terminal is refused before it is opened, saying what it is: a FIFO would hold the
// open for ever, /dev/null is open in every shell.
struct NoTerminal
{
    const char* name;
    const char* says;
};

class NotATerminal : public Companion, public testing::WithParamInterface<NoTerminal>
{
};

TEST_P(NotATerminal, IsRefusedSayingWhatItIs)
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("port"));
    const std::string kind = GetParam().name;
    if (kind == "regular_file")
        QFile(path).open(QIODevice::WriteOnly);
    else if (kind == "fifo")
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "directory")
        ASSERT_TRUE(QDir().mkpath(path));
    else
        path = QStringLiteral("/dev/null");
    const Finished result = run({"read", path, "--json"}, 20s);
    EXPECT_EQ(result.status, 1);
    const auto object = QJsonDocument::fromJson(result.out).object();
    // What it is says why, once: not the system's "Inappropriate ioctl for device" after it.
    EXPECT_EQ(object.value("error").toString(),
              path + QStringLiteral(": not a serial port: ") + GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotATerminal,
    testing::Values(NoTerminal{"regular_file", "it is a regular file"},
                    NoTerminal{"fifo", "it is a FIFO"},
                    NoTerminal{"directory", "it is a directory"},
                    NoTerminal{"dev_null", "it is a character device that is no terminal (mem)"}),
    test::RowName{});

TEST_F(Companion, ARelativePathIsTakenFromTheWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(device.portPath(), dir.filePath(QStringLiteral("dev1"))));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(BRENHOLLOW_CLI), {"read", "./dev1"});
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), "./dev1: address 5, rate 9600bps\n");
}

// A lock that names a live process which does not have the device open (a pid written in
// another pid namespace names some other process here) is honoured, but that process is not
// named as the holder.
TEST_F(Companion, ALockOfAPidThatIsNotTheHolderNamesNoStranger)
{
    QProcess stranger;
    stranger.start(QStringLiteral("/bin/sleep"), {"60"});
    ASSERT_TRUE(stranger.waitForStarted());
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    {
        QFile file(lock.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(stranger.processId()).rightJustified(10, ' ') + '\n');
    }
    const Finished result = run({"read", device.portPath()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains("busy")) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QByteArray::number(stranger.processId())))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("sleep")) << result.err.toStdString();
    stranger.kill();
    stranger.waitForFinished();
}

// A program killed between making its lock file and writing its pid leaves it empty. Past a
// moment (here 10 s, where Qt alone would say "busy" for 30 s) that lock holds nothing: the
// port is read, and no holder is made up for it.
TEST_F(Companion, AnEmptyLockLeftByAProgramThatEndedHoldsNothing)
{
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    {
        QFile file(lock.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-10),
                                     QFileDevice::FileModificationTime));
    }
    const Finished result = run({"read", device.portPath()});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(lock.path())) << "its lock went with the read";
}

// A lock whose pid runs not here, which this user may not remove: it may be a program that has
// ended or one in a container, and the message says no more than that.
TEST_F(Companion, ALockThisUserCannotRemoveSaysWhatIsKnownOfIt)
{
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "runs the companion as another user";
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    {
        QFile file(lock.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("   4194303\n"); // above any pid this machine gives out
    }
    QProcess process;
    process.start(QStringLiteral("/usr/bin/setpriv"),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", BRENHOLLOW_CLI, "read",
                   device.portPath()});
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray said = process.readAllStandardError();
    EXPECT_TRUE(said.contains(QFile::encodeName(lock.path()) +
                              " names pid 4194303, which is not running here (a program that "
                              "has ended, or one in a container), and only its owner (root) or "
                              "the administrator can remove it"))
        << said.toStdString();
    EXPECT_TRUE(QFile::exists(lock.path()));
}

// A name too long for a message is shortened there; what it says of the port stays whole.
TEST_F(Companion, ALongNameIsShortenedInMessages)
{
    const QString name = QStringLiteral("/tmp/") + QString(100000, u'x');
    const Finished text = run({"read", name});
    EXPECT_EQ(text.status, 1);
    EXPECT_LT(text.err.size(), 400) << "the message carries the whole name";
    EXPECT_TRUE(text.err.contains("…")) << text.err.toStdString();
    const auto object = QJsonDocument::fromJson(run({"read", name, "--json"}).out).object();
    EXPECT_EQ(object.value("port").toString(), name);
    EXPECT_LT(object.value("error").toString().size(), 400);
}

// A file whose server never answers, held open by another process, holds up neither the
// companion's look for the port's holder nor the window's CONNECT: the look asks only what the
// system has cached.
TEST_F(Companion, AFileSystemThatNeverAnswersHoldsUpNoLookForHolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a FUSE server of the test's own needs root";
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("stuck"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    QProcess server;
    server.start(QStringLiteral(STUCK_FS), {mountPoint});
    if (!server.waitForReadyRead(5000)) {
        server.waitForFinished(5000);
        if (server.exitCode() == 77)
            GTEST_SKIP() << "no FUSE here: " << server.readAllStandardError().toStdString();
        FAIL() << server.readAllStandardError().toStdString();
    }
    // If the look did wait on the file, only the server's end would end the wait: it ends at
    // the latest here, whatever this test is doing.
    const auto serverPid = static_cast<pid_t>(server.processId());
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !finished; ++i)
            std::this_thread::sleep_for(100ms);
        if (!finished)
            ::kill(serverPid, SIGKILL);
    });
    QProcess holder;
    EXPECT_TRUE(test::startHolder(holder, {"--open", mountPoint + QStringLiteral("/file")}));

    QElapsedTimer took;
    took.start();
    const Finished read = run({"read", device.portPath()}, 20s);
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_LT(took.elapsed(), 10000);

    SerialComPort port;
    port.setPort(device.portPath());
    test::FakeView view;
    test::WiredLink window{port, view};
    window.controller.Connect1Click();
    EXPECT_TRUE(port.connected()) << view.boxes.join(u'|').toStdString();
    EXPECT_FALSE(view.closed);
    port.close();

    finished = true;
    watchdog.join();
    server.kill();
    server.waitForFinished();
    holder.kill();
    holder.waitForFinished();
    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
}

class EndedDuringAWrite : public Companion, public testing::WithParamInterface<int>
{
};

TEST_P(EndedDuringAWrite, ClosesThePortsAndReleasesTheLocks)
{
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    device.setSilent(true);
    QProcess process;
    process.start(QStringLiteral(BRENHOLLOW_CLI),
                  {"write", device.portPath(), "--address", "1", "--rate", "2400"});
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 1; }));
    ASSERT_TRUE(QFile::exists(lock.path()));
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + GetParam());
    EXPECT_FALSE(QFile::exists(lock.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedDuringAWrite, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

// A signal ends it in the states that do not wait on the event loop: a long look through other
// processes' descriptors for the port's holder, and results that a full pipe will not take.
// Never as a success, and the port's lock goes with it.
enum class Stage
{
    LookingForHolders,
    Printing
};

struct StopCase
{
    const char* name;
    Stage stage;
    int signal;
};

class StoppedWhile : public Companion, public testing::WithParamInterface<StopCase>
{
protected:
    static QString procText(qint64 pid, const char* what)
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                              : QString();
    }
    // Whether @p pid is reading the descriptor folder of one of @p others.
    static bool looksThrough(qint64 pid, const std::vector<qint64>& others)
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            for (const qint64 other : others)
                if (target == QStringLiteral("/proc/%1/fd").arg(other))
                    return true;
        }
        return false;
    }
};

TEST_P(StoppedWhile, EndsWithTheSignalsStatus)
{
    const StopCase& row = GetParam();
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    // Other processes with many descriptors each, so that the look takes long enough to be seen.
    std::vector<std::unique_ptr<QProcess>> crowd;
    std::vector<qint64> crowdPids;
    if (row.stage == Stage::LookingForHolders) {
        for (int i = 0; i < 8; ++i) {
            crowd.push_back(std::make_unique<QProcess>());
            ASSERT_TRUE(test::startHolder(*crowd.back(), {"--descriptors", "19000"}));
            crowdPids.push_back(crowd.back()->processId());
        }
    }
    // A pipe already full, for the results.
    int full[2] = {-1, -1};
    ASSERT_EQ(::pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
    const QByteArray filler(4096, 'x');
    while (::write(full[1], filler.constData(), static_cast<std::size_t>(filler.size())) > 0) {
    }
    ASSERT_EQ(::fcntl(full[1], F_SETFL, 0), 0); // a writer waits, as on any pipe

    QProcess process;
    if (row.stage == Stage::Printing) {
        process.setChildProcessModifier([&full] { ::dup2(full[1], STDOUT_FILENO); });
    }
    process.start(QStringLiteral(BRENHOLLOW_CLI), {"read", device.portPath(), "--json"});
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    if (row.stage == Stage::LookingForHolders) {
        ASSERT_TRUE(waitFor([&] { return looksThrough(pid, crowdPids); }, 20s))
            << "never seen looking";
    } else {
        // Its port is closed before it prints: its lock is gone while it waits for the pipe to
        // take more.
        ASSERT_TRUE(waitFor([&] {
            const QString waitsIn = procText(pid, "wchan");
            return device.readRequests() == 1 && !QFile::exists(lock.path()) &&
                   (waitsIn.endsWith(u"pipe_write") || waitsIn.startsWith(u"poll_schedule"));
        })) << "asked "
            << device.readRequests() << ", lock " << QFile::exists(lock.path()) << ", waits in "
            << procText(pid, "wchan").toStdString();
    }
    QElapsedTimer took;
    took.start();
    ::kill(static_cast<pid_t>(pid), row.signal);
    ASSERT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 10s));
    EXPECT_LT(took.elapsed(), 10000); // only one that never ends breaks this
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + row.signal);
    EXPECT_FALSE(QFile::exists(lock.path()));
    if (row.stage == Stage::LookingForHolders) {
        EXPECT_EQ(device.readRequests(), 0) << "talked to the device after the signal";
    }
    ::close(full[0]);
    ::close(full[1]);
    for (auto& holder : crowd) {
        holder->terminate();
        holder->waitForFinished();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedWhile,
    testing::Values(StopCase{"looking_for_holders_term", Stage::LookingForHolders, SIGTERM},
                    StopCase{"looking_for_holders_hup", Stage::LookingForHolders, SIGHUP},
                    StopCase{"printing_int", Stage::Printing, SIGINT},
                    StopCase{"printing_term", Stage::Printing, SIGTERM}),
    test::RowName{});

} // namespace
} // namespace brenhollow
