// brenhollow-cli: the window's conversation with the device, from a script, on many ports.
#include "command_line.h"
#include "device_session.h"
#include "port_listing.h"
#include "report.h"
#include "terminal.h"
#include "termination_signals.h"
#include "version.h"
#include "wire_trace.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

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

// A byte that is not UTF-8 would become U+FFFD on its way through Qt, which names another
// file: such an argument is refused rather than taken for another.
const char* notUtf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (QString::fromUtf8(argument).toUtf8() != argument)
            return argv[i];
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const char* bad = notUtf8(argc, argv)) {
        std::fprintf(stderr,
                     "brenhollow-cli: '%s' is not UTF-8 text, and would name another file: name "
                     "the port by a link with a UTF-8 name\nTry 'brenhollow-cli --help'.\n",
                     QString::fromUtf8(bad).toLocal8Bit().constData());
        return 2;
    }
    try {
        return run(app);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow-cli: %s\n", failure.what());
        return 1;
    }
}

namespace {

// Nothing is sent: said in the usage style, and with --json also as an object a script reads.
int usageError(const QString& problem, bool json)
{
    if (json) {
        const QJsonObject object{{QStringLiteral("error"), problem},
                                 {QStringLiteral("kind"), QStringLiteral("usage")}};
        put(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
    // A problem of several lines (a plan's bad lines) says each as one message.
    QString lines = problem;
    lines.replace(u'\n', QStringLiteral("\nbrenhollow-cli: "));
    put(stderr, ("brenhollow-cli: " + lines + "\nTry 'brenhollow-cli --help'.\n").toLocal8Bit());
    return ended(2);
}

std::optional<QByteArray> readPlan(const QString& file, QString& problem)
{
    QFile plan;
    const bool opened = file == u"-" ? plan.open(stdin, QIODevice::ReadOnly)
                                     : (plan.setFileName(file), plan.open(QIODevice::ReadOnly));
    if (!opened) {
        problem = QStringLiteral("%1: could not read the plan (%2)").arg(file, plan.errorString());
        return std::nullopt;
    }
    return plan.readAll();
}

// One line on a terminal, rewritten in place as the ports are waited for.
class Progress
{
public:
    void show(const std::vector<std::unique_ptr<DeviceSession>>& sessions)
    {
        QStringList waiting;
        qint64 left = 0;
        for (const auto& session : sessions) {
            if (session->finished())
                continue;
            waiting << session->port();
            left = std::max(left, session->secondsLeft());
        }
        if (waiting.isEmpty())
            return;
        QString text = waiting.size() == 1
                           ? QStringLiteral("waiting for %1, %2 s").arg(waiting.front()).arg(left)
                           : QStringLiteral("waiting for %1 ports, %2 s: %3")
                                 .arg(waiting.size())
                                 .arg(left)
                                 .arg(waiting.join(QStringLiteral(", ")));
        if (text.size() > 70)
            text = text.left(69) + u'…';
        put(stderr, ("\r\033[Kbrenhollow-cli: " + text).toLocal8Bit());
        m_shown = true;
    }
    void clear()
    {
        if (m_shown)
            put(stderr, "\r\033[K");
        m_shown = false;
    }

private:
    bool m_shown = false;
};

int run(QCoreApplication& app)
{
    const QStringList arguments = QCoreApplication::arguments();
    const bool jsonAsked = arguments.contains(QStringLiteral("--json"));
    const auto parsed = parseCommandLine(arguments);
    if (const auto* problem = std::get_if<UsageError>(&parsed))
        return usageError(problem->problem, jsonAsked);
    auto invocation = std::get<Invocation>(parsed);
    switch (invocation.mode) {
    case Mode::Help:
        put(stdout, helpText().toLocal8Bit());
        return ended(0);
    case Mode::Version:
        put(stdout, "brenhollow-cli " BRENHOLLOW_VERSION "\n");
        return ended(0);
    case Mode::Ports:
        put(stdout, portsListing(systemSerialPorts(), invocation.json, isTerminal(1)));
        return ended(0);
    case Mode::Read:
    case Mode::Write:
        break;
    }

    const bool writes = invocation.mode == Mode::Write;
    if (writes && !invocation.planFile.isEmpty()) {
        QString problem;
        const auto text = readPlan(invocation.planFile, problem);
        if (!text)
            return usageError(problem, invocation.json);
        const auto plan = parsePlan(*text);
        if (const auto* bad = std::get_if<UsageError>(&plan))
            return usageError(bad->problem, invocation.json);
        invocation.targets = std::get<QList<Target>>(plan);
    }
    if (const auto twice = namedTwice(invocation.targets))
        return usageError(twice->problem, invocation.json);

    // Opened before the signals are taken over: an open that waits (a FIFO nobody reads yet)
    // is then ended by Ctrl+C as any program's is, with nothing open and nothing locked.
    std::unique_ptr<WireTrace> trace;
    if (invocation.trace) {
        auto output = std::make_unique<QFile>();
        const bool opened = invocation.traceFile.isEmpty()
                                ? output->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)
                                : (output->setFileName(invocation.traceFile),
                                   output->open(QIODevice::WriteOnly | QIODevice::Truncate |
                                                QIODevice::Unbuffered));
        if (!opened)
            return usageError(QStringLiteral("%1: could not open the trace (%2)")
                                  .arg(invocation.traceFile, output->errorString()),
                              invocation.json);
        trace = std::make_unique<WireTrace>(
            std::move(output),
            invocation.wallClockTrace ? TraceClock::Wall : TraceClock::SinceStart, invocation.json);
    }

    // Ctrl+C and kill end it at once, in every state: while it looks for the ports' holders,
    // talks, or prints. The ports are closed and their locks released on the way out, and a
    // run that was stopped never ends as a success.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [](int number) { QCoreApplication::exit(128 + number); });

    // A trace on the terminal has the lines; the progress line would be torn through them.
    const bool progress = isTerminal(2) && !(trace && invocation.traceFile.isEmpty());
    SystemTime time;
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (const Target& target : invocation.targets) {
        sessions.push_back(std::make_unique<DeviceSession>(
            target.port, target.write, invocation.timeout, time, nullptr, invocation.wait));
        if (trace)
            trace->follow(sessions.back()->comPort(), target.port);
    }
    // Counted, not looked for: with many ports, every end looking at every port adds up.
    std::size_t finished = 0;
    const auto allDone = [&finished, &sessions] { return finished == sessions.size(); };
    Progress line;
    for (const auto& session : sessions) {
        QObject::connect(session.get(), &DeviceSession::done, &app, [&finished, &allDone] {
            ++finished;
            if (allDone())
                QCoreApplication::exit(0);
        });
        if (progress) {
            QObject::connect(session.get(), &DeviceSession::waiting, &app,
                             [&line, &sessions] { line.show(sessions); });
        }
    }

    for (const auto& session : sessions) {
        if (terminationRequested() != 0)
            break;
        session->start();
    }
    if (terminationRequested() == 0 && !allDone())
        QCoreApplication::exec();
    line.clear();
    if (const int number = terminationRequested(); number != 0)
        return 128 + number; // the sessions close their ports as they go

    // Every port is closed now: a reader that takes its time holds none, and a signal while
    // the results wait for it ends the run as it ends any other.
    termination.endAtOnce();
    // The trace comes before the results that end it.
    QString traceFailure;
    if (trace) {
        trace->finish();
        traceFailure = trace->failure();
    }

    int status = 0;
    QList<std::pair<QString, Outcome>> results;
    for (const auto& session : sessions) {
        status = std::max(status, static_cast<int>(session->outcome().status));
        results.append({session->port(), session->outcome()});
    }
    const auto summary = [&] {
        if (!traceFailure.isEmpty()) {
            put(stderr, ("brenhollow-cli: could not write the trace (" + traceFailure + ")\n")
                            .toLocal8Bit());
            status = std::max(status, 1);
        }
        // A person at a terminal sees at the end how a batch went.
        if (results.size() > 1 && isTerminal(2))
            put(stderr, ("brenhollow-cli: " + batchSummary(results, writes) + u'\n').toLocal8Bit());
        return ended(status);
    };
    // A person reading or writing several devices at a terminal gets a table; scripts get the
    // lines.
    if (!invocation.json && results.size() > 1 && isTerminal(1)) {
        put(stdout, resultsTable(results, writes));
        return summary();
    }
    for (const auto& [port, outcome] : results) {
        if (invocation.json)
            put(stdout, jsonLine(port, outcome, writes) + '\n');
        else if (outcome.status == Status::Done)
            put(stdout, (textLine(port, outcome, writes) + u'\n').toLocal8Bit());
        else
            put(stderr,
                ("brenhollow-cli: " + textLine(port, outcome, writes) + u'\n').toLocal8Bit());
    }
    return summary();
}

} // namespace
