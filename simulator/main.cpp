// brenhollow-sim: a field device on a pseudo-terminal, for trying the companion, scripts and
// training without hardware.
#include "command_line_problem.h"
#include "setting_values.h"
#include "simulated_device.h"
#include "termination_signals.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace brenhollow;

QByteArray shown(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text += c;
        else
            text += "\\x" +
                    QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    }
    return text;
}

int usage(const QString& problem)
{
    std::fprintf(stderr, "brenhollow-sim: %s\nTry 'brenhollow-sim --help'.\n", qPrintable(problem));
    return 2;
}

int run(QCoreApplication& app);

} // namespace

namespace {

// --detach: the caller gets the path and the pid once the simulator is ready, and its shell
// goes on; the simulator goes on in a session of its own. Before Qt: a process with Qt in it
// is not to be forked.
int detached()
{
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) {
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
        ::setsid();
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[1]);
        return -1; // go on as the simulator
    }
    ::close(ready[1]);
    std::array<char, 256> buffer{};
    QByteArray lines;
    for (;;) {
        const ssize_t got = ::read(ready[0], buffer.data(), buffer.size());
        if (got > 0)
            lines.append(buffer.data(), got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(ready[0]);
    if (lines.count('\n') >= 2) {
        std::fwrite(lines.constData(), 1, static_cast<std::size_t>(lines.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // It ended before it was ready, and said why on standard error.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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

int run(QCoreApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("brenhollow-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENHOLLOW_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A field device on a pseudo-terminal. Prints the terminal's path on the first line,\n"
        "then answers \"^\" with its settings and takes write frames until SIGINT or SIGTERM."));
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
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log every exchange to standard error."));
    const QCommandLineOption applyDelay(
        QStringLiteral("apply-delay"),
        QStringLiteral(
            "Take SECONDS to store a written frame; report the old settings until then."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption lineTime(
        QStringLiteral("line-time"),
        QStringLiteral("Take as long as a real 19200 bit/s line for every byte, both ways."));
    const QCommandLineOption detach(
        QStringLiteral("detach"),
        QStringLiteral("Return once the terminal and the link exist, printing the path and then "
                       "the pid to end it with; it goes on in the background."));
    parser.addOptions({help, version, address, rate, link, refuse, silent, echo, verbose,
                       applyDelay, lineTime, detach});
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(commandLineProblem(parser));
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("brenhollow-sim " BRENHOLLOW_VERSION "\n");
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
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

    SimulatedDevice device;
    device.setApplyDelay(std::chrono::milliseconds(static_cast<long long>(delay * 1000)));
    device.setAddress(*startAddress);
    device.setRateCode(*startRate + 1);
    device.setRefusing(parser.isSet(refuse));
    device.setLineTime(parser.isSet(lineTime));
    device.setSilent(parser.isSet(silent));
    device.setEcho(parser.isSet(echo));
    if (parser.isSet(verbose)) {
        QObject::connect(&device, &SimulatedDevice::exchanged,
                         [](const QByteArray& received, const QByteArray& sent) {
                             const QByteArray when =
                                 QDateTime::currentDateTime().toString(u"HH:mm:ss.zzz").toLatin1();
                             if (!received.isEmpty())
                                 std::fprintf(stderr, "%s < %s\n", when.constData(),
                                              shown(received).constData());
                             if (!sent.isEmpty())
                                 std::fprintf(stderr, "%s > %s\n", when.constData(),
                                              shown(sent).constData());
                         });
    }

    // Before the link exists: a signal from now on ends the run through the loop, which
    // removes the link.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    const QByteArray linkPath = QFile::encodeName(parser.value(link));
    const QByteArray ptyPath = QFile::encodeName(device.portPath());
    if (!linkPath.isEmpty()) {
        struct stat existing
        {
        };
        if (::lstat(linkPath.constData(), &existing) == 0) {
            std::fprintf(stderr,
                         "brenhollow-sim: %s: exists already; --link makes a new link only\n",
                         linkPath.constData());
            return 1;
        }
        if (::symlink(ptyPath.constData(), linkPath.constData()) != 0) {
            std::fprintf(stderr, "brenhollow-sim: %s: could not make the link (%s)\n",
                         linkPath.constData(), std::strerror(errno));
            return 1;
        }
    }
    std::printf("%s\n", ptyPath.constData());
    if (parser.isSet(detach)) {
        // The caller's wait ends with this line: nothing else goes to its output.
        std::printf("%ld\n", static_cast<long>(::getpid()));
        std::fflush(stdout);
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
    }
    std::fflush(stdout);

    const int status = QCoreApplication::exec();

    if (!linkPath.isEmpty()) {
        // Only the link this run made: if someone replaced it meanwhile, it is theirs.
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(linkPath.constData(), target.data(), target.size() - 1);
        if (length > 0 && QByteArray(target.data(), length) == ptyPath)
            ::unlink(linkPath.constData());
    }
    return status;
}

} // namespace
