// brenhollow-sim: a field device on a pseudo-terminal, for trying the companion, scripts and
// training without hardware.
#include "setting_values.h"
#include "simulated_device.h"
#include "termination_signals.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <array>
#include <cstdio>
#include <exception>
#include <sys/stat.h>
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

int main(int argc, char** argv)
{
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
    parser.addHelpOption();
    parser.addVersionOption();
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
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log every exchange to standard error."));
    parser.addOptions({address, rate, link, refuse, silent, verbose});
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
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

    SimulatedDevice device;
    device.setAddress(*startAddress);
    device.setRateCode(*startRate + 1);
    device.setRefusing(parser.isSet(refuse));
    device.setSilent(parser.isSet(silent));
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
        if (::lstat(linkPath.constData(), &existing) == 0)
            return usage(QStringLiteral("'%1' exists already; --link makes a new link only")
                             .arg(parser.value(link)));
        if (::symlink(ptyPath.constData(), linkPath.constData()) != 0) {
            std::perror(linkPath.constData());
            return 1;
        }
    }
    std::printf("%s\n", ptyPath.constData());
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
