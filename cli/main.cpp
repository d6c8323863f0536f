// brenhollow-cli: the window's conversation with the device, from a script, on many ports.
#include "command_line.h"
#include "device_session.h"
#include "report.h"
#include "serial_port_entry.h"
#include "termination_signals.h"
#include "version.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

using namespace brenhollow;
using namespace brenhollow::cli;

// The first failure to write each stream, as errno gave it: a result that never reached its
// reader must not end as a success.
int g_outFailure = 0;
int g_errFailure = 0;

int& failureOf(std::FILE* stream)
{
    return stream == stdout ? g_outFailure : g_errFailure;
}

void put(std::FILE* stream, const QByteArray& bytes)
{
    const auto size = static_cast<std::size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stream) != size && failureOf(stream) == 0)
        failureOf(stream) = errno != 0 ? errno : EIO;
}

// What the run ends with once everything is written: 1 when some of it could not be.
int ended(int status)
{
    for (std::FILE* stream : {stdout, stderr}) {
        if (std::fflush(stream) != 0 && failureOf(stream) == 0)
            failureOf(stream) = errno != 0 ? errno : EIO;
    }
    if (g_outFailure != 0) {
        std::fprintf(stderr, "brenhollow-cli: could not write the results (%s)\n",
                     std::strerror(g_outFailure));
        return 1;
    }
    return g_errFailure != 0 ? 1 : status;
}

int run(QCoreApplication& app);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow-cli: %s\n", failure.what());
        return 1;
    }
}

namespace {

int run(QCoreApplication& app)
{
    const auto parsed = parseCommandLine(QCoreApplication::arguments());
    if (const auto* problem = std::get_if<UsageError>(&parsed)) {
        put(stderr, ("brenhollow-cli: " + problem->problem + "\nTry 'brenhollow-cli --help'.\n")
                        .toLocal8Bit());
        return 2;
    }
    const auto& invocation = std::get<Invocation>(parsed);
    switch (invocation.mode) {
    case Mode::Help:
        put(stdout, helpText().toLocal8Bit());
        return ended(0);
    case Mode::Version:
        put(stdout, "brenhollow-cli " BRENHOLLOW_VERSION "\n");
        return ended(0);
    case Mode::Ports:
        put(stdout, portsListing(systemSerialPorts(), invocation.json));
        return ended(0);
    case Mode::Read:
    case Mode::Write:
        break;
    }

    const bool writes = invocation.mode == Mode::Write;
    const std::optional<WriteRequest> request =
        writes ? std::optional(WriteRequest{invocation.address, invocation.rateIndex})
               : std::nullopt;
    const bool progress = ::isatty(2) != 0;

    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (const QString& port : invocation.ports)
        sessions.push_back(std::make_unique<DeviceSession>(port, request, invocation.timeout));
    const auto allDone = [&sessions] {
        return std::all_of(sessions.begin(), sessions.end(),
                           [](const auto& session) { return session->finished(); });
    };
    for (const auto& session : sessions) {
        QObject::connect(session.get(), &DeviceSession::done, &app, [&allDone] {
            if (allDone())
                QCoreApplication::exit(0);
        });
        if (progress) {
            QObject::connect(
                session.get(), &DeviceSession::waiting, session.get(), [session = session.get()] {
                    put(stderr,
                        (session->port() + QStringLiteral(": waiting for the device, %1 s\n")
                                               .arg(session->secondsLeft()))
                            .toLocal8Bit());
                });
        }
    }

    // Ctrl+C and kill end it at once, the ports closed and their locks released on the way out.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [](int number) { QCoreApplication::exit(128 + number); });

    for (const auto& session : sessions)
        session->start();
    const int interrupted = allDone() ? 0 : QCoreApplication::exec();
    if (interrupted != 0)
        return interrupted; // the sessions close their ports as they go

    int status = 0;
    for (const auto& session : sessions) {
        const Outcome& outcome = session->outcome();
        status = std::max(status, static_cast<int>(outcome.status));
        if (invocation.json)
            put(stdout, jsonLine(session->port(), outcome, writes) + '\n');
        else if (outcome.status == Status::Done)
            put(stdout, (textLine(session->port(), outcome, writes) + u'\n').toLocal8Bit());
        else
            put(stderr, (textLine(session->port(), outcome, writes) + u'\n').toLocal8Bit());
    }
    return ended(status);
}

} // namespace
