// brenhollow-sim: a field device on a pseudo-terminal, for trying the companion, scripts and
// training without hardware.
#include "bench.h"
#include "command_line_problem.h"
#include "device_names.h"
#include "port_claims.h"
#include "port_link.h"
#include "serial_com_port.h"
#include "setting_values.h"
#include "simulated_device.h"
#include "termination_signals.h"
#include "version.h"
#include "window_namespace_linux.h"
#include "wire_trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace brenhollow;

int usage(const QString& problem)
{
    std::fprintf(stderr, "brenhollow-sim: %s\nTry 'brenhollow-sim --help'.\n", qPrintable(problem));
    return 2;
}

int run(QCoreApplication& app);
bool callerWasTold();

// The window started with this device in its port's place; the run ends with it.
class RunningWindow
{
public:
    static std::unique_ptr<RunningWindow> start(const QByteArrayList& command,
                                                const QByteArray& terminal, QString& problem)
    {
        const QByteArray port =
            QFile::encodeName(device_names::systemLocation(SerialComPort::defaultPortName()));
        const QByteArray shown =
            port.mid(port.lastIndexOf('/') + 1) + " (the simulator's terminal " + terminal + ")";
        const pid_t pid = startInOwnNamespace({command, terminal, port, shown}, problem);
        if (pid < 0)
            return nullptr;
        return std::unique_ptr<RunningWindow>(new RunningWindow(pid));
    }
    // Ends the window if it is still there (the simulator was stopped), and waits for it.
    void end()
    {
        if (m_pid < 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 50 && !reaped(); ++i)
            ::usleep(100000);
        if (m_pid >= 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ~RunningWindow()
    {
        if (m_done >= 0)
            ::close(m_done);
    }
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;

private:
    explicit RunningWindow(pid_t pid)
        : m_pid(pid), m_done(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
    {
        if (m_done < 0)
            return; // told at the end only, as a stopped simulator ends it
        m_notifier = std::make_unique<QSocketNotifier>(m_done, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            m_notifier->setEnabled(false);
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                QCoreApplication::exit(WIFEXITED(status) ? WEXITSTATUS(status)
                                                         : 128 + WTERMSIG(status));
            }
        });
    }
    bool reaped()
    {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid < 0;
    }

    pid_t m_pid;
    int m_done;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The window's program: as asked, else the one installed beside this one, else on PATH.
QByteArrayList windowCommand(const QString& program, const QStringList& arguments)
{
    QString chosen = program;
    if (chosen.isEmpty()) {
        const QString beside = QCoreApplication::applicationDirPath() + "/brenhollow";
        chosen = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("brenhollow");
    }
    QByteArrayList command{QFile::encodeName(chosen)};
    for (const QString& argument : arguments)
        command << argument.toLocal8Bit();
    return command;
}

} // namespace

namespace {

// The detached simulator's end of the pipe on which its caller says it has handed over the path
// and the pid; -1 when not detached.
int g_handedOver = -1;

// How long a caller's output may keep the path and the pid waiting before the run is given up.
constexpr int kHandOverMs = 5000;

// Says @p text on standard error if that takes it now: the caller's error output may be as
// stuck as its standard output.
void sayIfTaken(const char* text)
{
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&err, 1, 0) != 1 || (err.revents & POLLOUT) == 0)
        return;
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Puts @p bytes on standard output, waiting no longer than the hand-over allows; false when
// the output is closed, full, gone or failing.
bool handOver(const QByteArray& bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        const int ready = ::poll(&out, 1, kHandOverMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1 || (out.revents & POLLOUT) == 0)
            return false;
        const ssize_t put = ::write(STDOUT_FILENO, bytes.constData() + at,
                                    static_cast<std::size_t>(bytes.size() - at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
    }
    return true;
}

// --detach: the caller gets the path and the pid once the simulator is ready, and its shell
// goes on; the simulator goes on in a session of its own, holding none of the caller's
// descriptors. One the caller cannot be told of does not stay behind. Before Qt: a process
// with Qt in it is not to be forked.
int detached()
{
    // A caller gone or a closed output must be an error to handle, not a signal that kills.
    ::signal(SIGPIPE, SIG_IGN);
    std::array<int, 2> ready{};
    std::array<int, 2> handed{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0 || ::pipe2(handed.data(), O_CLOEXEC) != 0) {
        std::fprintf(stderr, "brenhollow-sim: could not detach (%s)\n", std::strerror(errno));
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "brenhollow-sim: could not detach (%s)\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::close(ready[0]);
        ::close(handed[1]);
        ::setsid();
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[1]);
        g_handedOver = handed[0];
        return -1; // go on as the simulator
    }
    ::close(ready[1]);
    ::close(handed[0]);
    std::array<char, 256> buffer{};
    QByteArray lines;
    // Until the path and the pid are in, or it has ended: it keeps the pipe open meanwhile,
    // waiting to hear they were handed over.
    while (lines.count('\n') < 2) {
        const ssize_t got = ::read(ready[0], buffer.data(), buffer.size());
        if (got > 0)
            lines.append(buffer.data(), got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(ready[0]);
    if (lines.count('\n') >= 2) {
        if (handOver(lines)) {
            [[maybe_unused]] const auto told = ::write(handed[1], "y", 1);
            ::close(handed[1]);
            return 0;
        }
        // Closing without a word ends it: it removes its link and goes.
        ::close(handed[1]);
        sayIfTaken("brenhollow-sim: could not hand over the path and the pid on standard "
                   "output; the simulator has ended\n");
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 1;
    }
    ::close(handed[1]);
    // It ended before it was ready, and said why on standard error.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Whether the caller handed the path and the pid on: it says so on the pipe, or closes it when
// it could not (or ends before it could).
bool callerWasTold()
{
    char said = 0;
    for (;;) {
        const ssize_t got = ::read(g_handedOver, &said, 1);
        if (got < 0 && errno == EINTR)
            continue;
        ::close(g_handedOver);
        g_handedOver = -1;
        return got == 1 && said == 'y';
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (std::find_if(argv + 1, argv + argc, [](const char* a) {
            return std::strcmp(a, "--detach") == 0;
        }) != argv + argc) {
        if (const int status = detached(); status >= 0)
            return status;
    }
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow-sim: %s\n", failure.what());
        return 1;
    }
}

namespace {

// No bench is longer: a few bytes a step.
constexpr qint64 kMostBenchBytes = 16 * 1024 * 1024;

// A bench's steps from its file, every line checked before the port is made; a line is one
// step however long it is.
std::optional<QList<BenchStep>> readBench(const QString& file, QString& problem)
{
    QFile text(file);
    if (!text.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("%1: could not read the bench (%2)").arg(file, text.errorString());
        return std::nullopt;
    }
    const QByteArray all = text.read(kMostBenchBytes + 1);
    if (all.size() > kMostBenchBytes) {
        problem = QStringLiteral("%1: more than 16 MiB, which is no bench").arg(file);
        return std::nullopt;
    }
    QList<BenchStep> steps;
    int number = 0;
    for (const QByteArray& line : all.split('\n')) {
        ++number;
        const auto parsed = parseBenchLine(QString::fromUtf8(line));
        if (const auto* bad = std::get_if<QString>(&parsed)) {
            problem = QStringLiteral("bench line %1: %2").arg(number).arg(*bad);
            return std::nullopt;
        }
        if (const auto& step = std::get<std::optional<BenchStep>>(parsed))
            steps.append(*step);
    }
    return steps;
}

// Steps from standard input as they come: a line is run once it is whole.
class BenchInput
{
public:
    explicit BenchInput(Bench& bench)
        : m_bench(bench), m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { take(); });
    }

private:
    void take()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0) {
            m_notifier.setEnabled(false); // the steps so far run on; the port stays as it is
            return;
        }
        m_pending.append(buffer, got);
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            ++m_line;
            const bool comment = std::exchange(m_inComment, false);
            const auto parsed = comment ? std::variant<std::optional<BenchStep>, QString>()
                                        : parseBenchLine(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
            if (const auto* bad = std::get_if<QString>(&parsed)) {
                std::fprintf(stderr, "brenhollow-sim: bench line %d: %s\n", m_line,
                             qPrintable(*bad));
                QCoreApplication::exit(2);
                return;
            }
            if (const auto& step = std::get<std::optional<BenchStep>>(parsed))
                m_bench.add(*step);
        }
        // A comment may be as long as it likes: what of it has come is let go. A step is a few
        // words; one this long is none.
        if (m_pending.size() > 4096 && (m_inComment || m_pending.trimmed().startsWith('#'))) {
            m_inComment = true;
            m_pending.clear();
        } else if (m_pending.size() > 4096) {
            std::fprintf(stderr,
                         "brenhollow-sim: bench line %d: longer than 4096 bytes, and no "
                         "comment\n",
                         m_line + 1);
            QCoreApplication::exit(2);
        }
    }

    Bench& m_bench;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    int m_line = 0;
    // Inside a comment longer than the buffer: the rest of its line is let go.
    bool m_inComment = false;
};

int run(QCoreApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("brenhollow-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENHOLLOW_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A field device on a pseudo-terminal. Prints the terminal's path on the first line,\n"
        "then answers \"^\" with its settings and takes write frames until SIGINT, SIGTERM or "
        "SIGHUP."));
    // Help and version of our own: Qt's help option also offers a --help-all that would start
    // the simulator.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("The unit address it starts with (0-255, default 5)."), QStringLiteral("N"),
        QStringLiteral("5"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("The bus rate it starts with (default 9600)."),
                                  QStringLiteral("RATE"), QStringLiteral("9600"));
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Also make PATH a symbolic link to the terminal."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption refuse(QStringLiteral("refuse"),
                                    QStringLiteral("Keep its settings whatever it is sent."));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption echo(
        QStringLiteral("echo"),
        QStringLiteral("Send back every byte received, as a two-wire adapter that hears itself "
                       "does (with --silent: a loopback plug)."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Trace every chunk received and sent to standard error, as the "
                       "companion's --trace does."));
    const QCommandLineOption traceTime(
        QStringLiteral("trace-time"),
        QStringLiteral("With --verbose: start (milliseconds since the start, the default) or wall "
                       "(the wall clock in UTC)."),
        QStringLiteral("CLOCK"), QStringLiteral("start"));
    const QCommandLineOption applyDelay(
        QStringLiteral("apply-delay"),
        QStringLiteral(
            "Take SECONDS to store a written frame; report the old settings until then."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption returnDelay(
        QStringLiteral("return-delay"),
        QStringLiteral("Everything that comes back, the echo and the answers, arrives SECONDS "
                       "later, in order: a busy adapter, or a network round trip."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption lineTime(
        QStringLiteral("line-time"),
        QStringLiteral("Take as long as a real 19200 bit/s line for every byte, both ways."));
    const QCommandLineOption detach(
        QStringLiteral("detach"),
        QStringLiteral("Return once the terminal and the link exist, printing the path and then "
                       "the pid to end it with; it goes on in the background."));
    const QCommandLineOption window(
        QStringLiteral("window"),
        QStringLiteral("Start the window with this device as its first port (ttyS0), for that "
                       "window alone; end when the window ends. Arguments after \"--\" go to "
                       "the window's program."));
    const QCommandLineOption windowProgram(
        QStringLiteral("window-program"),
        QStringLiteral("With --window: the program to start (default: brenhollow beside this "
                       "program, else on PATH)."),
        QStringLiteral("PROGRAM"));
    const QCommandLineOption bench(
        QStringLiteral("bench"),
        QStringLiteral("Play a bench from FILE (\"-\": standard input, a line at a time, as a test "
                       "or a jig drives it): devices connected to the port one after another, "
                       "and the port unplugged and plugged again. Needs --link. Steps, one a "
                       "line: device ADDRESS RATE [refuse] [silent] [restart=SECONDS] "
                       "[apply-delay=SECONDS]; gone; wait SECONDS; written (until the device has "
                       "taken a write); unplug; plug; end."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, address, rate, link, refuse, silent, echo, verbose, traceTime,
                       applyDelay, returnDelay, lineTime, detach, window, windowProgram, bench});
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(commandLineProblem(parser));
    if (const QString twice = repeatedOption(
            parser, {help, version, address, rate, link, refuse, silent, echo, verbose, traceTime,
                     applyDelay, returnDelay, lineTime, detach, window, windowProgram, bench});
        !twice.isEmpty())
        return usage(twice);
    if (parser.isSet(help)) {
        // Named as it is called, not by the path it was started from.
        QString text = parser.helpText();
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        if (text.startsWith(QStringLiteral("Usage: ")) && options > 0)
            text = QStringLiteral("Usage: brenhollow-sim") + text.mid(options);
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("brenhollow-sim " BRENHOLLOW_VERSION "\n");
        return 0;
    }
    if (parser.isSet(windowProgram) && !parser.isSet(window))
        return usage(QStringLiteral("--window-program goes with --window"));
    if (parser.isSet(window) && parser.isSet(detach))
        return usage(QStringLiteral("--window and --detach: the window runs in the foreground"));
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(window))
        return usage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    const auto startAddress = setting_values::parseAddress(parser.value(address));
    if (!startAddress)
        return usage(
            QStringLiteral("--address must be 0 to 255, not '%1'").arg(parser.value(address)));
    const auto startRate = setting_values::parseRate(parser.value(rate));
    if (!startRate)
        return usage(
            QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, not '%1'")
                .arg(parser.value(rate)));

    bool delayOk = false;
    const double delay = parser.value(applyDelay).toDouble(&delayOk);
    if (!delayOk || !(delay >= 0) || delay > 3600)
        return usage(QStringLiteral("--apply-delay must be 0 to 3600 seconds, not '%1'")
                         .arg(parser.value(applyDelay)));
    bool returnOk = false;
    const double returning = parser.value(returnDelay).toDouble(&returnOk);
    if (!returnOk || !(returning >= 0) || returning > 60)
        return usage(QStringLiteral("--return-delay must be 0 to 60 seconds, not '%1'")
                         .arg(parser.value(returnDelay)));

    const bool benched = parser.isSet(bench);
    std::optional<QList<BenchStep>> steps;
    if (benched) {
        for (const QCommandLineOption* alone : {&address, &rate, &refuse, &silent, &applyDelay}) {
            if (parser.isSet(*alone))
                return usage(QStringLiteral("--%1 and --bench: each device's settings are in the "
                                            "bench")
                                 .arg(alone->names().front()));
        }
        if (!parser.isSet(link))
            return usage(QStringLiteral("--bench needs --link PATH: the name its port appears "
                                        "under, and disappears from"));
        if (parser.isSet(window))
            return usage(QStringLiteral("--bench and --window: the window has a device of its "
                                        "own"));
        if (parser.value(bench) == u"-" && parser.isSet(detach))
            return usage(QStringLiteral("--bench - and --detach: a detached simulator has no "
                                        "standard input"));
        if (parser.value(bench) != u"-") {
            QString problem;
            steps = readBench(parser.value(bench), problem);
            if (!steps)
                return usage(problem);
        }
    }
    if (parser.isSet(traceTime) && !parser.isSet(verbose))
        return usage(QStringLiteral("--trace-time goes with --verbose"));
    if (parser.value(traceTime) != u"start" && parser.value(traceTime) != u"wall")
        return usage(QStringLiteral("--trace-time must be start or wall, not '%1'")
                         .arg(parser.value(traceTime)));
    std::unique_ptr<WireTrace> trace;
    if (parser.isSet(verbose)) {
        auto output = std::make_unique<QFile>();
        if (!output->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return usage(QStringLiteral("standard error cannot be written"));
        trace = std::make_unique<WireTrace>(
            std::move(output),
            parser.value(traceTime) == u"wall" ? TraceClock::Wall : TraceClock::SinceStart, false);
    }
    // Every terminal the run makes: the bench makes one each time its port is plugged.
    QString traceName = parser.value(link);
    const auto setUp = [&](SimulatedDevice& device) {
        device.setLineTime(parser.isSet(lineTime));
        device.setEcho(parser.isSet(echo));
        device.setReturnDelay(std::chrono::milliseconds(std::llround(returning * 1000)));
        if (!trace)
            return;
        // Named as the companion is given the port, so that both traces read alike.
        if (traceName.isEmpty())
            traceName = device.portPath();
        QObject::connect(
            &device, &SimulatedDevice::exchanged,
            [&trace, &traceName](const QByteArray& received, const QByteArray& sent) {
                if (!received.isEmpty())
                    trace->record(
                        traceName, TraceDirection::In,
                        {received.constData(), static_cast<std::size_t>(received.size())});
                if (!sent.isEmpty())
                    trace->record(traceName, TraceDirection::Out,
                                  {sent.constData(), static_cast<std::size_t>(sent.size())});
            });
    };
    std::unique_ptr<SimulatedDevice> single;
    if (!benched) {
        single = std::make_unique<SimulatedDevice>();
        single->setApplyDelay(std::chrono::milliseconds(static_cast<long long>(delay * 1000)));
        single->setAddress(*startAddress);
        single->setRateCode(startRate->code());
        single->setRefusing(parser.isSet(refuse));
        single->setSilent(parser.isSet(silent));
        setUp(*single);
    }

    // Before the link exists: a signal from now on ends the run through the loop, which
    // removes the link.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    const QByteArray linkPath = QFile::encodeName(parser.value(link));
    std::unique_ptr<Bench> benchRun;
    if (benched) {
        benchRun = std::make_unique<Bench>(linkPath, setUp);
        if (const QString problem = benchRun->plug(); !problem.isEmpty()) {
            std::fprintf(stderr, "brenhollow-sim: %s\n", qPrintable(problem));
            return 1;
        }
        // Queued: a bench read from a file may end before the event loop runs, where exit()
        // would be lost.
        QObject::connect(
            benchRun.get(), &Bench::ended, &app,
            [](const QString& problem) {
                if (!problem.isEmpty())
                    std::fprintf(stderr, "brenhollow-sim: %s\n", qPrintable(problem));
                QCoreApplication::exit(problem.isEmpty() ? 0 : 1);
            },
            Qt::QueuedConnection);
    }
    const QByteArray ptyPath =
        QFile::encodeName(benched ? benchRun->terminal()->portPath() : single->portPath());
    if (!linkPath.isEmpty() && !benched) {
        if (const QString problem = makePortLink(linkPath, ptyPath); !problem.isEmpty()) {
            std::fprintf(stderr, "brenhollow-sim: %s\n", qPrintable(problem));
            return 1;
        }
    }
    const auto removeLink = [&] {
        if (benched)
            benchRun.reset();
        else
            removePortLink(linkPath, ptyPath);
    };
    std::printf("%s\n", ptyPath.constData());
    if (parser.isSet(detach)) {
        // The caller's wait ends with this line.
        std::printf("%ld\n", static_cast<long>(::getpid()));
        const bool told = std::fflush(stdout) == 0 && callerWasTold();
        // Nothing of the caller's is kept: its $(...) or pipe ends now.
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (nothing >= 0)
                ::dup2(nothing, fd);
        }
        if (nothing > STDERR_FILENO)
            ::close(nothing);
        if (!told) {
            removeLink();
            return 1;
        }
    }
    std::fflush(stdout);

    std::unique_ptr<BenchInput> input;
    if (steps) {
        for (const BenchStep& step : std::as_const(*steps))
            benchRun->add(step);
    } else if (benched) {
        input = std::make_unique<BenchInput>(*benchRun);
    }

    std::unique_ptr<RunningWindow> shown;
    if (parser.isSet(window)) {
        QString problem;
        shown = RunningWindow::start(
            windowCommand(parser.value(windowProgram), parser.positionalArguments()), ptyPath,
            problem);
        if (!shown) {
            std::fprintf(stderr, "brenhollow-sim: %s\n", qPrintable(problem));
            removeLink();
            return 1;
        }
    }

    const int status = QCoreApplication::exec();
    if (shown)
        shown->end();
    removeLink();
    return status;
}

} // namespace
