#include "device_session.h"
#include "port_claims.h"
#include "remote_address.h"
#include "report.h"
#include "runs.h"
#include "status_line.h"
#include "terminal.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <vector>

namespace brenhollow::cli {
namespace {

// What the line at the bottom says while ports are waited for.
QString progressText(const std::vector<std::unique_ptr<DeviceSession>>& sessions)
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
        return {};
    const QString wait = waiting.size() == 1
                             ? QStringLiteral("waiting for %1, %2 s").arg(waiting.front()).arg(left)
                             : QStringLiteral("waiting for %1 ports, %2 s: %3")
                                   .arg(waiting.size())
                                   .arg(left)
                                   .arg(waiting.join(QStringLiteral(", ")));
    // A long plan: how far it has come first.
    if (sessions.size() == 1)
        return wait;
    return QStringLiteral("%1 of %2 done; ")
               .arg(static_cast<qsizetype>(sessions.size()) - waiting.size())
               .arg(sessions.size()) +
           wait;
}

// The results once every port is done: a table for a person reading several devices at a
// terminal, lines for scripts.
int report(const std::vector<std::unique_ptr<DeviceSession>>& sessions,
           const Invocation& invocation, const QString& traceFailure, Output& output)
{
    const bool writes = invocation.mode == Mode::Write;
    int status = 0;
    QList<std::pair<QString, Outcome>> results;
    for (const auto& session : sessions) {
        status = std::max(status, static_cast<int>(session->outcome().status));
        results.append({session->port(), session->outcome()});
    }
    if (!invocation.json && results.size() > 1 && isTerminal(1)) {
        output.out(resultsTable(results, writes));
    } else {
        for (const auto& [port, outcome] : results) {
            if (invocation.json)
                output.out(jsonLine(port, outcome, writes) + '\n');
            else if (outcome.status == Status::Done)
                output.out((textLine(port, outcome, writes) + u'\n').toLocal8Bit());
            else
                output.message(textLine(port, outcome, writes));
        }
    }
    if (!traceFailure.isEmpty()) {
        output.message(QStringLiteral("could not write the trace (%1)").arg(traceFailure));
        status = std::max(status, 1);
    }
    // A name that is not there (COM3 here, a ttyUSB9 that is ttyUSB0) leads to the list of
    // those that are: once, for people.
    const bool localMissing = std::any_of(results.begin(), results.end(), [](const auto& result) {
        return result.second.kind == FailureKind::Missing && !isRemotePort(result.first);
    });
    if (localMissing && !invocation.json && !invocation.quiet)
        output.message(QStringLiteral("'brenhollow-cli ports' lists the serial ports there are"));
    // A person at a terminal sees at the end how a batch went.
    if (results.size() > 1 && isTerminal(2) && !invocation.quiet)
        output.message(batchSummary(results, writes));
    return output.finish(status);
}

} // namespace

int runSessions(Invocation invocation, Output& output)
{
    if (invocation.mode == Mode::Write && !invocation.planFile.isEmpty()) {
        QString problem;
        const auto text = readPlan(invocation.planFile, problem);
        if (!text)
            return output.refused(problem, invocation.json, false);
        const auto plan = parsePlan(*text);
        if (const auto* bad = std::get_if<UsageError>(&plan))
            return output.refused(*bad, invocation.json, false);
        invocation.targets = std::get<QList<Target>>(plan);
    }
    if (const auto twice = namedTwice(invocation.targets))
        return output.refused(twice->problem, invocation.json, invocation.planFile.isEmpty());

    // Opened before the signals are taken over: an open that waits (a FIFO nobody reads yet)
    // is then ended by Ctrl+C as any program's is, with nothing open and nothing locked.
    QString traceProblem;
    std::unique_ptr<WireTrace> trace = openTrace(invocation, traceProblem);
    if (!traceProblem.isEmpty())
        return output.refused(traceProblem, invocation.json, false);

    // Ctrl+C and kill end it at once, in every state: while it looks for the ports' holders,
    // talks, or prints. The ports are closed and their locks released on the way out, and a
    // run that was stopped never ends as a success.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &output,
                     [](int number) { QCoreApplication::exit(128 + number); });

    // A trace on the terminal has the lines; the progress line would be torn through them.
    StatusLine line(
        output, !invocation.quiet && isTerminal(2) && !(trace && invocation.traceFile.isEmpty()),
        70);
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
    for (const auto& session : sessions) {
        QObject::connect(session.get(), &DeviceSession::done, &output, [&finished, &allDone] {
            ++finished;
            if (allDone())
                QCoreApplication::exit(0);
        });
        if (line.onTerminal())
            QObject::connect(session.get(), &DeviceSession::waiting, &output, [&line, &sessions] {
                if (const QString text = progressText(sessions); !text.isEmpty())
                    line.show(text);
            });
        if (!invocation.quiet)
            QObject::connect(session.get(), &DeviceSession::notice, &output,
                             [&line, &output](const QString& text) {
                                 line.clear();
                                 output.message(text);
                             });
    }

    {
        // The ports open one after another here: one look for their holders serves them all.
        const port_claims::SharedLook oneLook;
        for (const auto& session : sessions) {
            if (terminationRequested() != 0)
                break;
            session->start();
        }
    }
    if (terminationRequested() == 0 && !allDone())
        QCoreApplication::exec();
    line.clear();
    if (const int number = terminationRequested(); number != 0) {
        // The sessions close their ports as they go; a trace or output that its reader does not
        // take gets the drain's time, and no more.
        const DrainTime drain(true);
        if (trace)
            (void)trace->finish(drain.left());
        (void)output.finish(0, drain.left());
        return 128 + number;
    }

    // Every port is closed now: a reader that takes its time holds none, and a signal while
    // the results wait for it ends the run as it ends any other.
    termination.endAtOnce();
    // The trace comes before the results that end it.
    QString traceFailure;
    if (trace) {
        trace->finish();
        traceFailure = trace->failure();
    }
    return report(sessions, invocation, traceFailure, output);
}

} // namespace brenhollow::cli
