// brenhollow-cli: the window's conversation with the device, from a script, on many ports.
#include "command_line.h"
#include "device_session.h"
#include "report.h"
#include "serial_port_entry.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <cstdio>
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

void put(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
        return 0;
    case Mode::Version:
        put(stdout, "brenhollow-cli 3.0\n");
        return 0;
    case Mode::Ports:
        put(stdout, portsListing(systemSerialPorts(), invocation.json));
        return 0;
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
    return status;
}
