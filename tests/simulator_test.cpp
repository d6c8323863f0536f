#include "bench.h"
#include "companion_run.h"
#include "lock_files.h"
#include "row_name.h"
#include "simulated_device.h"
#include "test_programs.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// What the device makes of bytes, as a device would: a frame is "@", three digits, "}",
// three digits, and a byte that cannot belong to one ends it.
struct InputCase
{
    const char* name;
    const char* sent;
    int answers;
    int frames;
    int address;
    int rateCode;
};

class DeviceInput : public testing::TestWithParam<InputCase>
{
};

TEST_P(DeviceInput, IsTakenAsADeviceWould)
{
    SimulatedDevice device; // address 5, rate code 4
    const int port = ::open(QFile::encodeName(device.portPath()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(port, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &raw), 0);
    const std::string sent = GetParam().sent;
    ASSERT_EQ(::write(port, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    QByteArray answered;
    const auto expected = static_cast<qsizetype>(8 * GetParam().answers);
    EXPECT_TRUE(waitFor(
        [&] {
            char buffer[256];
            const ssize_t got = ::read(port, buffer, sizeof buffer);
            if (got > 0)
                answered.append(buffer, got);
            return device.readRequests() + device.writeFrames() > 0 && answered.size() >= expected;
        },
        2s));
    ::close(port);
    EXPECT_EQ(answered.size(), expected) << answered.toStdString();
    EXPECT_EQ(device.writeFrames(), GetParam().frames);
    EXPECT_EQ(device.address(), GetParam().address);
    EXPECT_EQ(device.rateCode(), GetParam().rateCode);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DeviceInput,
    testing::Values(InputCase{"request", "^", 1, 0, 5, 4},
                    InputCase{"stray_mark_then_request", "@^", 1, 0, 5, 4},
                    InputCase{"stray_marks_then_request", "@@@^", 1, 0, 5, 4},
                    InputCase{"half_frame_then_request", "@12^", 1, 0, 5, 4},
                    InputCase{"nearly_a_frame_then_request", "@123}45^", 1, 0, 5, 4},
                    InputCase{"frame", "@007}003^", 1, 1, 7, 3},
                    InputCase{"noise_then_frame", "x}@007}003^", 1, 1, 7, 3},
                    InputCase{"broken_frame_then_frame", "@007}0@009}002^", 1, 1, 9, 2}),
    test::RowName{});

// brenhollow-sim ended by SIGTERM at any moment of its start leaves no link behind.
TEST(SimulatorProgram, EndedAtAnyMomentLeavesNoLink)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    for (const int afterMs : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 80}) {
        QProcess simulator;
        simulator.start(QStringLiteral(BRENHOLLOW_SIM), {"--link", link});
        ASSERT_TRUE(simulator.waitForStarted());
        if (afterMs > 0)
            QThread::msleep(static_cast<unsigned long>(afterMs));
        ::kill(static_cast<pid_t>(simulator.processId()), SIGTERM);
        ASSERT_TRUE(simulator.waitForFinished(10000));
        EXPECT_FALSE(QFileInfo(link).isSymLink()) << "after " << afterMs << " ms";
        QFile::remove(link);
    }
}

TEST(SimulatorProgram, DetachedIsReadyWhenItReturns)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QProcess start;
    start.start(QStringLiteral(BRENHOLLOW_SIM), {"--detach", "--address", "33", "--link", link});
    ASSERT_TRUE(start.waitForFinished(10000));
    EXPECT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    const QList<QByteArray> lines = start.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(QFile::symLinkTarget(link), QString::fromUtf8(lines[0]));
    const auto pid = static_cast<pid_t>(lines[1].toLong());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "it goes on in the background";

    QProcess read;
    read.start(QStringLiteral(BRENHOLLOW_CLI), {"read", link});
    ASSERT_TRUE(read.waitForFinished(30000));
    EXPECT_EQ(read.readAllStandardOutput(), link.toUtf8() + ": address 33, rate 9600bps\n");

    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo(link).isSymLink(); }, 10s));
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 10s));
}

// Simulators whose command line names @p link: those a caller started.
std::vector<pid_t> simulatorsFor(const QString& link)
{
    std::vector<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&number));
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (number && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().split('\0').contains(QFile::encodeName(link)))
            found.push_back(pid);
    }
    return found;
}

// What a caller's shell makes of --detach: it gets the path and the pid and goes on at once,
// the simulator holding none of its descriptors; where the caller cannot be told (its output
// closed, full, failing), the simulator ends and takes its link with it.
struct CallerCase
{
    const char* name;
    const char* shell; // SIM and LINK stand for the simulator and its link
    int status;
    bool runs;
};

class DetachedCaller : public testing::TestWithParam<CallerCase>
{
};

TEST_P(DetachedCaller, IsNeverTrapped)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QString script = QString::fromLatin1(GetParam().shell);
    script.replace(QStringLiteral("SIM"), QStringLiteral(BRENHOLLOW_SIM))
        .replace(QStringLiteral("LINK"), link);
    QProcess caller;
    caller.start(QStringLiteral("/bin/sh"), {"-c", script});
    ASSERT_TRUE(waitFor([&] { return caller.state() == QProcess::NotRunning; }, 20s))
        << "the caller is trapped";
    EXPECT_EQ(caller.exitCode(), GetParam().status) << caller.readAllStandardError().toStdString();
    const auto running = simulatorsFor(link);
    if (GetParam().runs) {
        const QList<QByteArray> lines = caller.readAllStandardOutput().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(QFile::symLinkTarget(link), QString::fromUtf8(lines[0]));
        EXPECT_EQ(running, std::vector<pid_t>{static_cast<pid_t>(lines[1].toLong())});
    } else {
        EXPECT_TRUE(waitFor([&] { return simulatorsFor(link).empty(); }, 10s))
            << "a simulator nobody can end";
        EXPECT_FALSE(QFileInfo(link).isSymLink()) << "a link without its simulator";
    }
    for (const pid_t pid : running)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo(link).isSymLink(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Callers, DetachedCaller,
    testing::Values(CallerCase{"command_substitution",
                               "x=$(SIM --detach --link LINK 2>&1) && echo \"$x\"", 0, true},
                    CallerCase{"output_closed", "SIM --detach --link LINK >&-", 1, false},
                    CallerCase{"output_full", "SIM --detach --link LINK >/dev/full", 1, false},
                    // A reader that never reads, behind a pipe already full.
                    CallerCase{"output_a_full_pipe",
                               "mkfifo \"LINK.fifo\" && exec 3<>\"LINK.fifo\" && "
                               "head -c 1048576 /dev/zero | timeout 1 cat >&3; "
                               "SIM --detach --link LINK >&3",
                               1, false}),
    test::RowName{});

// A caller killed at any moment of the start: a simulator it had told of goes on, one it had
// not ends, and no link is left without its simulator.
TEST(SimulatorProgram, ACallerKilledAtAnyMomentLeavesNothingBehind)
{
    for (int afterMs = 0; afterMs <= 12; ++afterMs) {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttySIM"));
        QProcess caller;
        caller.start(QStringLiteral(BRENHOLLOW_SIM), {"--detach", "--link", link});
        ASSERT_TRUE(caller.waitForStarted());
        if (afterMs > 0)
            QThread::msleep(static_cast<unsigned long>(afterMs));
        ::kill(static_cast<pid_t>(caller.processId()), SIGKILL);
        ASSERT_TRUE(caller.waitForFinished(10000));
        const QList<QByteArray> lines = caller.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() == 2) {
            ::kill(static_cast<pid_t>(lines[1].toLong()), SIGTERM); // told: it is the caller's
        }
        EXPECT_TRUE(waitFor([&] { return simulatorsFor(link).empty(); }, 10s))
            << "after " << afterMs << " ms: a simulator whose pid nobody got";
        EXPECT_TRUE(waitFor([&] { return !QFileInfo(link).isSymLink(); }, 10s))
            << "after " << afterMs << " ms: a link without its simulator";
    }
}

struct SimulatorLine
{
    const char* name;
    QStringList arguments;
    int status;
    const char* says;
};

class SimulatorLines : public testing::TestWithParam<SimulatorLine>
{
};

TEST_P(SimulatorLines, EndAsTheManPageSays)
{
    QTemporaryDir dir;
    const QString taken = dir.filePath(QStringLiteral("taken"));
    QFile(taken).open(QIODevice::WriteOnly);
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("TAKEN"), taken);
    QProcess simulator;
    simulator.start(QStringLiteral(BRENHOLLOW_SIM), arguments);
    ASSERT_TRUE(simulator.waitForFinished(10000));
    EXPECT_EQ(simulator.exitCode(), GetParam().status);
    EXPECT_TRUE(simulator.readAllStandardError().contains(GetParam().says));
    EXPECT_TRUE(QFileInfo(taken).isFile()) << "an existing file is never replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimulatorLines,
    testing::Values(
        SimulatorLine{"help_all_is_no_option", {"--help-all"}, 2, "unknown option '--help-all'"},
        SimulatorLine{"link_path_taken", {"--link", "TAKEN"}, 1, "exists already"},
        SimulatorLine{"apply_delay_negative", {"--apply-delay", "-1"}, 2, "0 to 3600 seconds"},
        SimulatorLine{"detached_usage_error", {"--detach", "--rate", "7"}, 2, "not '7'"},
        SimulatorLine{"bench_without_link", {"--bench", "-"}, 2, "--bench needs --link PATH"},
        SimulatorLine{"bench_and_a_device_option",
                      {"--bench", "-", "--link", "TAKEN", "--refuse"},
                      2,
                      "each device's settings are in the bench"},
        SimulatorLine{"bench_file_missing",
                      {"--bench", "/nonexistent/bench.txt", "--link", "TAKEN"},
                      2,
                      "could not read the bench"},
        // Qt would take the last one silently.
        SimulatorLine{"repeated_option",
                      {"--address", "5", "--address", "6"},
                      2,
                      "--address is given twice: say it once"}),
    test::RowName{});

// A bench's steps as people write them; each bad one says what is wrong.
TEST(BenchSteps, AreReadAsWritten)
{
    const auto step = [](const char* line) { return parseBenchLine(QString::fromUtf8(line)); };
    const auto good = std::get<std::optional<BenchStep>>(
        step("  device 12 19200 refuse restart=1.5 apply-delay=0.25 "));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->kind, BenchStep::Kind::Device);
    EXPECT_EQ(good->address, 12);
    EXPECT_EQ(good->rate, BusRate::ofCode(5));
    EXPECT_TRUE(good->refuse);
    EXPECT_FALSE(good->silent);
    EXPECT_EQ(good->restart, std::chrono::milliseconds(1500));
    EXPECT_EQ(good->applyDelay, std::chrono::milliseconds(250));
    EXPECT_EQ(std::get<std::optional<BenchStep>>(step("wait 0.5"))->wait,
              std::chrono::milliseconds(500));
    for (const char* skipped : {"", "   ", "# a comment"})
        EXPECT_FALSE(std::get<std::optional<BenchStep>>(step(skipped))) << skipped;
    const std::vector<std::pair<const char*, const char*>> bad{
        {"dance", "'dance' is no step"},
        {"device 5", "device takes an address and a rate"},
        {"device 256 9600", "the address must be 0 to 255, not '256'"},
        {"device 5 9601", "not '9601'"},
        {"device 5 9600 loud", "'loud' is no device property"},
        {"device 5 9600 restart=-1", "restart takes a number of seconds"},
        {"wait", "wait takes a number of seconds"},
        {"wait forever", "wait takes a number of seconds"},
        {"gone now", "gone takes nothing more, not 'now'"},
    };
    for (const auto& [line, says] : bad) {
        const auto parsed = step(line);
        ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << line;
        EXPECT_TRUE(std::get<QString>(parsed).contains(QString::fromUtf8(says)))
            << line << ": " << std::get<QString>(parsed).toStdString();
    }
}

// A port that writes down what the bench does with it, for the order of the steps alone.
class RecordingPort final : public BenchPort
{
public:
    explicit RecordingPort(QStringList& log) : m_log(log) { m_log << QStringLiteral("made"); }
    ~RecordingPort() override { m_log << QStringLiteral("ended"); }

    void connectDevice(const BenchStep& device) override
    {
        m_log << QStringLiteral("device %1").arg(device.address);
    }
    void disconnectDevice() override { m_log << QStringLiteral("none"); }
    [[nodiscard]] int framesTaken() const override { return m_frames; }
    void takeFrame()
    {
        ++m_frames;
        emit frameTaken();
    }

private:
    QStringList& m_log;
    int m_frames = 0;
};

// A bench whose ports write down in @p log what it does with them; @p port: the one made last.
std::unique_ptr<Bench> recordingBench(QStringList& log, RecordingPort*& port)
{
    auto bench = std::make_unique<Bench>([&log, &port](QString&) {
        auto made = std::make_unique<RecordingPort>(log);
        port = made.get();
        return made;
    });
    EXPECT_TRUE(bench->plug().isEmpty());
    return bench;
}

void addStep(Bench& bench, const QString& line)
{
    const auto parsed = parseBenchLine(line);
    ASSERT_TRUE(std::holds_alternative<std::optional<BenchStep>>(parsed)) << line.toStdString();
    bench.add(*std::get<std::optional<BenchStep>>(parsed));
}

struct StepOrder
{
    const char* name;
    QStringList steps; // "frame": a write frame reaches the port
    QStringList log;   // what the port was told, after the first "made"
};

class BenchOrders : public testing::TestWithParam<StepOrder>
{
};

TEST_P(BenchOrders, ReachThePortInOrder)
{
    const StepOrder& row = GetParam();
    QStringList log;
    RecordingPort* port = nullptr;
    auto bench = recordingBench(log, port);
    for (const QString& line : row.steps) {
        if (line == u"frame")
            port->takeFrame();
        else
            addStep(*bench, line);
        QCoreApplication::processEvents();
    }
    bench.reset();
    ASSERT_FALSE(log.isEmpty());
    log.removeFirst();
    EXPECT_EQ(log, row.log);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BenchOrders,
    testing::Values(
        StepOrder{"a_device_then_gone", {"device 5 9600", "gone"}, {"device 5", "none", "ended"}},
        StepOrder{"unplugged_takes_the_device_with_it",
                  {"device 5 9600", "unplug", "plug"},
                  {"device 5", "ended", "made", "ended"}},
        StepOrder{"a_device_given_while_unplugged_waits_for_the_port",
                  {"unplug", "device 7 2400", "plug"},
                  {"ended", "made", "device 7", "ended"}},
        StepOrder{"and_still_waits_if_unplugged_again",
                  {"unplug", "device 7 2400", "unplug", "plug"},
                  {"ended", "made", "device 7", "ended"}},
        StepOrder{"written_holds_the_next_step_until_a_frame",
                  {"device 5 9600", "written", "gone", "frame"},
                  {"device 5", "none", "ended"}},
        StepOrder{"a_frame_before_the_device_is_not_its_frame",
                  {"frame", "device 5 9600", "written", "device 6 9600"},
                  {"device 5", "ended"}}),
    test::RowName{});

// A frame is told of from inside the port's reading and reaches the bench on the loop's next
// turn: steps that came meanwhile may have put another device on the line, or made another
// port. Its "written" waits for a frame of its own.
TEST(BenchFrames, AFrameToldOfBeforeTheDeviceChangedIsNotTheNewDevicesFrame)
{
    for (const bool newPort : {false, true}) {
        SCOPED_TRACE(newPort ? "a new port" : "a new device");
        QStringList log;
        RecordingPort* port = nullptr;
        auto bench = recordingBench(log, port);
        addStep(*bench, QStringLiteral("device 5 9600"));
        port->takeFrame();
        if (newPort) {
            addStep(*bench, QStringLiteral("unplug"));
            addStep(*bench, QStringLiteral("plug"));
        }
        for (const char* line : {"device 6 9600", "written", "gone"})
            addStep(*bench, QString::fromUtf8(line));
        QCoreApplication::processEvents();
        EXPECT_FALSE(log.contains(QStringLiteral("none"))) << log.join(u", ").toStdString();
        port->takeFrame();
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.endsWith(QStringLiteral("none"))) << log.join(u", ").toStdString();
    }
}

// The bench program as a test or a jig drives it, a step at a time on its standard input.
TEST(SimulatorProgram, PlaysABenchFromItsInput)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyBench"));
    QProcess bench;
    bench.start(QStringLiteral(BRENHOLLOW_SIM), {"--bench", "-", "--link", link});
    ASSERT_TRUE(bench.waitForReadyRead(5000));
    const QString first = QString::fromUtf8(bench.readLine().trimmed());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), first);
    const auto read = [&link] {
        QProcess companion;
        companion.start(QStringLiteral(BRENHOLLOW_CLI), {"read", link, "--timeout", "1"});
        companion.waitForFinished(10000);
        return QString::fromUtf8(companion.readAllStandardOutput().trimmed());
    };
    EXPECT_EQ(read(), QString()) << "no device on the port yet";
    bench.write("device 7 2400\n");
    EXPECT_TRUE(
        waitFor([&] { return read() == link + QStringLiteral(": address 7, rate 2400bps"); }, 10s));
    bench.write("unplug\n");
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(link) && !QFileInfo(link).isSymLink(); }));
    bench.write("device 8 9600\nplug\n");
    EXPECT_TRUE(waitFor([&] { return QFileInfo(link).isSymLink(); }));
    EXPECT_EQ(read(), link + QStringLiteral(": address 8, rate 9600bps"));
    bench.write("wait 0.1\nend\n");
    ASSERT_TRUE(bench.waitForFinished(5000));
    EXPECT_EQ(bench.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "its link goes with it";

    QProcess wrong;
    wrong.start(QStringLiteral(BRENHOLLOW_SIM), {"--bench", "-", "--link", link});
    ASSERT_TRUE(wrong.waitForReadyRead(5000));
    wrong.write("device 5 9600\nfly\n");
    ASSERT_TRUE(wrong.waitForFinished(5000));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().contains("bench line 2: 'fly' is no step"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// A step is a whole line however long: a long comment's tail is no step, from a file or from
// standard input; and unplugging the port the moment a frame was taken ends nothing but the
// port.
struct LongBench
{
    const char* name;
    bool fromInput;
};

class BenchLines : public testing::TestWithParam<LongBench>
{
};

TEST_P(BenchLines, AreWholeStepsAndAnyOrderIsPlayed)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyBench"));
    const QByteArray steps = "# " + QByteArray(5000, 'x') + " unplug\ndevice 5 9600\nwritten\n" +
                             "unplug\nwait 0.2\nend\n";
    QProcess bench;
    QStringList arguments{"--bench", "-", "--link", link};
    if (!GetParam().fromInput) {
        QFile file(dir.filePath(QStringLiteral("bench.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(steps);
        arguments[1] = file.fileName();
    }
    bench.start(QStringLiteral(BRENHOLLOW_SIM), arguments);
    ASSERT_TRUE(bench.waitForReadyRead(5000));
    if (GetParam().fromInput) {
        bench.write(steps);
        ASSERT_TRUE(bench.waitForBytesWritten(5000));
    }
    QProcess companion;
    companion.start(QStringLiteral(BRENHOLLOW_CLI),
                    {"write", link, "--address", "9", "--rate", "2400", "--timeout", "2"});
    ASSERT_TRUE(companion.waitForFinished(10000));
    ASSERT_TRUE(bench.waitForFinished(5000));
    EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit) << "it crashed";
    EXPECT_EQ(bench.exitCode(), 0) << bench.readAllStandardError().toStdString();
    // The device answered the ask before the frame: the long comment ran no unplug.
    EXPECT_TRUE(companion.readAllStandardError().contains("address 5") || companion.exitCode() == 0)
        << "the port was gone before any device was on it";
}

// A bench read from a file that ends at once, or right after a device is put on: it ends, and
// plays nothing past its end.
TEST(BenchFiles, EndWhereverTheEndIs)
{
    for (const char* steps : {"end\n", "device 5 9600\nend\n", "end\nwait 30\n"}) {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("bench.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(steps);
        file.close();
        QProcess bench;
        bench.start(QStringLiteral(BRENHOLLOW_SIM),
                    {"--bench", file.fileName(), "--link", dir.filePath(QStringLiteral("ttyB"))});
        ASSERT_TRUE(bench.waitForFinished(5000)) << steps;
        EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit) << steps;
        EXPECT_EQ(bench.exitCode(), 0) << steps << bench.readAllStandardError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BenchLines,
                         testing::Values(LongBench{"from_a_file", false},
                                         LongBench{"from_standard_input", true}),
                         test::RowName{});

// --window: the program it starts finds the device at the window's first port, and nothing
// else on the machine sees a change: the real port is never opened, no lock is left, and
// another program's lock on the real port does not stop it.
TEST(SimulatedWindow, HasTheDeviceAtItsFirstPortForItAlone)
{
    const char* port = "/dev/ttyS0";
    struct stat before
    {
    };
    if (::stat(port, &before) != 0)
        GTEST_SKIP() << port << " does not exist here";
    // The machine's own lock of the port, as another program may hold it while the test runs.
    const auto machineLock = [] {
        QFile lock(QStringLiteral("/run/lock/LCK..ttyS0"));
        return lock.open(QIODevice::ReadOnly) ? std::optional(lock.readAll()) : std::nullopt;
    };
    const std::optional<QByteArray> lockBefore = machineLock();
    // Opens of the machine's own device, wherever they come from.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, port, IN_OPEN), 0);

    // The companion stands in for the window: the same first port, and it prints what it read.
    QProcess simulator;
    simulator.start(QStringLiteral(BRENHOLLOW_SIM),
                    {"--address", "17", "--rate", "4800", "--window", "--window-program",
                     BRENHOLLOW_CLI, "--", "read", "ttyS0", "--json"});
    ASSERT_TRUE(simulator.waitForFinished(30000));
    const QList<QByteArray> lines = simulator.readAllStandardOutput().trimmed().split('\n');
    EXPECT_EQ(simulator.exitCode(), 0) << simulator.readAllStandardError().toStdString();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("/dev/pts/")) << "the simulator's own first line";
    EXPECT_EQ(lines[1], R"({"port":"ttyS0","reported":{"address":17,"rate":4800}})");

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << port << " was opened";
    ::close(watch);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(port, &after), 0);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // Whether another program has it or none: as it was.
    EXPECT_EQ(machineLock(), lockBefore) << "the window's lock stays in its namespace";

    // The program's status is the run's; one that cannot be started says so.
    QProcess failing;
    failing.start(QStringLiteral(BRENHOLLOW_SIM),
                  {"--window", "--window-program", "/nonexistent/brenhollow"});
    ASSERT_TRUE(failing.waitForFinished(30000));
    EXPECT_EQ(failing.exitCode(), 1);
    EXPECT_TRUE(failing.readAllStandardError().contains(
        "could not give the window the window's program (No such file or directory)"));

    // Another program's lock on the real port (a terminal, a logger) does not stop the
    // window, whose port is the simulator's; and the window hears where the device stands.
    // Here, after the checks above that no lock of the window's is left.
    // A lock another program holds there is that case itself; else the test takes one, never
    // over one that came meanwhile.
    const QString lock = QStringLiteral("/run/lock/LCK..ttyS0");
    std::optional<test::LockFileCleanup> cleanup;
    if (!QFileInfo::exists(lock)) {
        QFile held(lock);
        if (held.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            cleanup.emplace(lock);
            held.write(QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) +
                       '\n');
        }
    }

    QProcess despiteTheLock;
    despiteTheLock.start(QStringLiteral(BRENHOLLOW_SIM),
                         {"--address", "17", "--window", "--window-program", BRENHOLLOW_CLI, "--",
                          "read", "ttyS0", "--json"});
    ASSERT_TRUE(despiteTheLock.waitForFinished(30000));
    EXPECT_EQ(despiteTheLock.exitCode(), 0) << despiteTheLock.readAllStandardError().toStdString();
    EXPECT_TRUE(despiteTheLock.readAllStandardOutput().contains(R"("address":17)"));

    QProcess told;
    told.start(QStringLiteral(BRENHOLLOW_SIM),
               {"--window", "--window-program", "/bin/sh", "--", "-c",
                "printf '%s\\n' \"$BRENHOLLOW_SIMULATED_DEVICE\""});
    ASSERT_TRUE(told.waitForFinished(30000));
    const QList<QByteArray> said = told.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[1], "ttyS0 (the simulator's terminal " + said[0] + ")");
}

// Its help names it as it is called, and says what ends it, as the man page does.
TEST(SimulatorProgram, HelpNamesItselfAndWhatEndsIt)
{
    QProcess simulator;
    simulator.start(QStringLiteral(BRENHOLLOW_SIM), {QStringLiteral("--help")});
    ASSERT_TRUE(simulator.waitForFinished(10000));
    const QByteArray help = simulator.readAllStandardOutput();
    EXPECT_TRUE(help.startsWith("Usage: brenhollow-sim [options]\n")) << help.toStdString();
    EXPECT_TRUE(help.contains("SIGINT, SIGTERM or SIGHUP")) << "as the man page says";
}

// The program against the companion: brenhollow-sim as users start it, and both ends' traces.
using test::Companion;
using test::Finished;

// Behind a link.
struct SimulatorCase
{
    const char* name;
    QStringList simulator;
    QStringList companion;
    int status;
    const char* says;
};

class Simulator : public Companion, public testing::WithParamInterface<SimulatorCase>
{
};

TEST_P(Simulator, AnswersTheCompanion)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QProcess simulator;
    simulator.start(QStringLiteral(BRENHOLLOW_SIM),
                    QStringList{"--address", "9", "--rate", "2400bps", "--link", link} +
                        GetParam().simulator);
    ASSERT_TRUE(simulator.waitForReadyRead(5000)) << simulator.readAllStandardError().toStdString();
    const QByteArray path = simulator.readLine().trimmed();
    EXPECT_TRUE(path.startsWith("/dev/pts/")) << path.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(link), QString::fromUtf8(path));

    QStringList arguments = GetParam().companion;
    arguments.replaceInStrings(QStringLiteral("LINK"), link);
    const Finished result = run(arguments);
    EXPECT_EQ(result.status, GetParam().status) << result.err.toStdString();
    EXPECT_TRUE((result.out + result.err).contains(GetParam().says))
        << (result.out + result.err).toStdString();

    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished());
    EXPECT_EQ(simulator.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Simulator,
    testing::Values(
        SimulatorCase{"read", {}, {"read", "LINK"}, 0, ": address 9, rate 2400bps"},
        SimulatorCase{"write",
                      {"--verbose"},
                      {"write", "LINK", "--address", "200", "--rate", "38400"},
                      0,
                      ": address 200, rate 38400bps, confirmed"},
        SimulatorCase{"refuse",
                      {"--refuse"},
                      {"write", "LINK", "--address", "1", "--rate", "1200", "--timeout", "3"},
                      3,
                      "it last reported address 9, rate 2400bps"},
        SimulatorCase{"silent",
                      {"--silent"},
                      {"read", "LINK", "--timeout", "1"},
                      3,
                      "did not answer within 1 s"},
        // A loopback plug: the frame comes back as sent, and is no confirmation.
        SimulatorCase{
            "loopback_write",
            {"--echo", "--silent"},
            {"write", "LINK", "--address", "7", "--rate", "9600", "--timeout", "1", "--json"},
            3,
            "\"kind\":\"echo\""},
        SimulatorCase{"loopback_read",
                      {"--echo", "--silent"},
                      {"read", "LINK", "--timeout", "1"},
                      3,
                      "the line echoes what is sent and no device answered within 1 s"},
        SimulatorCase{"echoing_adapter_write",
                      {"--echo"},
                      {"write", "LINK", "--address", "7", "--rate", "9600"},
                      0,
                      ": address 7, rate 9600bps, confirmed"},
        SimulatorCase{"echoing_adapter_keeps",
                      {"--echo", "--refuse"},
                      {"write", "LINK", "--address", "7", "--rate", "9600", "--timeout", "2"},
                      3,
                      "it last reported address 9, rate 2400bps"}),
    test::RowName{});

// Both ends of one run side by side: what the companion sent, the simulator received, and the
// other way round, in the same format and under the same name.
TEST_F(Companion, BothEndsTraceAlike)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QProcess simulator;
    simulator.start(QStringLiteral(BRENHOLLOW_SIM), {"--link", link, "--verbose"});
    ASSERT_TRUE(simulator.waitForReadyRead(5000)) << simulator.readAllStandardError().toStdString();
    const Finished result = run({"write", link, "--address", "3", "--rate", "1200", "--trace"});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished());
    // The bytes of one direction, joined: chunks may be cut differently at the two ends.
    const auto joined = [&link](const QByteArray& trace, const QByteArray& direction) {
        QByteArray bytes;
        for (const QByteArray& line : trace.split('\n')) {
            const QByteArray marker = ' ' + QFile::encodeName(link) + ' ' + direction;
            const qsizetype at = line.indexOf(marker);
            if (at > 0)
                bytes += line.mid(at + marker.size()).trimmed();
        }
        return bytes;
    };
    const QByteArray far = simulator.readAllStandardError();
    // What one end sent the other received, but for an ask still on its way when the write
    // was confirmed (the port's purge drops it) and the answer to it.
    const QByteArray sent = joined(result.err, "out");
    const QByteArray received = joined(far, "in");
    EXPECT_TRUE(sent.startsWith(received)) << far.toStdString();
    EXPECT_TRUE(QByteArrayList({"", "^"}).contains(sent.mid(received.size()))) << far.toStdString();
    const QByteArray answered = joined(far, "out");
    const QByteArray heard = joined(result.err, "in");
    EXPECT_TRUE(answered.startsWith(heard)) << far.toStdString();
    EXPECT_TRUE(QByteArrayList({"", "@003}001"}).contains(answered.mid(heard.size())))
        << far.toStdString();
    // One ask shows what the line is, then the frame and the ask behind it.
    EXPECT_TRUE(joined(far, "in").startsWith("^@003}001^")) << far.toStdString();
}

} // namespace
} // namespace brenhollow
