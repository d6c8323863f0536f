/*
 * Runs one station from its settings to its exit status. The settings come from a start address or
 * a plan, go on from what the journal holds and then move into the Station. From there its signals
 * drive the run: the handlers pass them on as status texts, records and events through
 * StationScreen, and the journal gets a line before and after a write. The handlers are connected
 * before start(), since the station can end before the event loop runs. Afterwards the trace is
 * finished first, then come the last event, the texts for people and the status.
 */
#include "journal.h"
#include "port_names.h"
#include "printable.h"
#include "report.h"
#include "runs.h"
#include "station.h"
#include "station_report.h"
#include "station_screen.h"
#include "terminal.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <memory>

namespace brenhollow::cli {
namespace {

// The settings a station gives, from --address-from or its plan; the problem otherwise.
std::optional<Assignments> stationAssignments(const Invocation& invocation, UsageError& problem)
{
    // A start address wins: when there is one, the plan file is not read.
    if (invocation.addressFrom)
        return Assignments::counting(invocation.addressFrom->address, invocation.addressFrom->rate);
    // readPlan puts its error text straight into the UsageError, so the caller finds the reason in
    // the same place whether reading or parsing failed.
    const auto text = readPlan(invocation.planFile, problem.problem);
    if (!text)
        return std::nullopt;
    const auto plan = parsePlan(*text, PlanUse::Station);
    if (const auto* bad = std::get_if<UsageError>(&plan)) {
        problem = *bad;
        return std::nullopt;
    }
    QList<WriteRequest> settings;
    // Relies on parsePlan, asked for PlanUse::Station, to give every target its settings: write is
    // dereferenced unchecked.
    for (const Target& target : std::get<QList<Target>>(plan))
        settings.append(*target.write);
    return Assignments::planned(settings);
}

} // namespace

// Until the Station is made, a plan, journal or trace that cannot be used ends the run through
// output.refused, with no device touched. After that, problems go through stopWith or the
// station's own end, and the status is settled at the bottom.
int runStation(const Invocation& invocation, Output& output)
{
    UsageError planProblem;
    auto assignments = stationAssignments(invocation, planProblem);
    if (!assignments)
        return output.refused(planProblem, invocation.json, false);
    QString problem;
    // The journal is read, and proven writable, before anything is sent.
    std::unique_ptr<Journal> journal;
    // Without a journal file the pointer stays null, and the later uses test for it.
    if (!invocation.journalFile.isEmpty()) {
        auto opened = Journal::open(invocation.journalFile);
        if (const auto* bad = std::get_if<QString>(&opened))
            return output.refused(*bad, invocation.json, false);
        journal = std::get<std::unique_ptr<Journal>>(std::move(opened));
        // Has to come before the assignments move into the Station: addresses given by earlier
        // runs are then left out, and next() tells where this run goes on.
        assignments->goOnFrom(journal->entries());
    }
    // A null trace is no error in itself; only a text in problem is.
    std::unique_ptr<WireTrace> trace = openTrace(invocation, problem);
    if (!problem.isEmpty())
        return output.refused(problem, invocation.json, false);

    // A trace on the terminal has the lines; a status line would be torn through them.
    StationScreen screen(output, invocation.json,
                         isTerminal(2) && !(trace && invocation.traceFile.isEmpty()),
                         invocation.quiet);
    if (journal && !journal->entries().isEmpty()) {
        const auto next = assignments->next();
        const auto devices = journal->devices();
        QString text =
            QStringLiteral("%1: %2 %3 in the journal")
                .arg(journal->path())
                .arg(devices)
                .arg(devices == 1 ? QStringLiteral("device") : QStringLiteral("devices"));
        if (assignments->skipped() > 0)
            text += QStringLiteral("; %1 plan lines left out, their addresses are given")
                        .arg(assignments->skipped());
        if (next)
            text += QStringLiteral("; going on with address %1").arg(next->address);
        screen.notice(text);
    }

    TerminationSignals termination;
    SystemTime time;
    const QString& port = invocation.stationPort;
    // The assignments are moved away here. From now on they are read through
    // station.assignments().
    Station station(port, *std::move(assignments), invocation.timeout, invocation.count, time);
    int failure = 0; // the run's own: the journal or the output failed
    // The status is kept in failure as well as handed to exit(): exit() does nothing while no loop
    // runs, and the handler of ended calls exit(0), which may settle the loop's result instead.
    const auto stopWith = [&station, &failure](int status) {
        failure = status;
        station.stop();
        QCoreApplication::exit(status);
    };
    // The usual shell convention: SIGINT, number 2, ends the run with 130.
    QObject::connect(&termination, &TerminationSignals::received, &output, [&station](int number) {
        station.stop();
        QCoreApplication::exit(128 + number);
    });
    QObject::connect(&output, &Output::failed, &output, [&stopWith] { stopWith(1); });

    if (trace)
        QObject::connect(&station, &Station::portMade, &output,
                         [&trace, &port](ComPort& made) { trace->follow(made, port); });
    // Waits for the port, for the device and for a retry share the event name "waiting". "for"
    // tells port from device, and "retryIn" marks a retry.
    QObject::connect(&station, &Station::waitingForPort, &output, [&] {
        screen.status(port_names::waitingText(port));
        screen.event(QStringLiteral("waiting"), {{QStringLiteral("port"), port},
                                                 {QStringLiteral("for"), QStringLiteral("port")}});
    });
    QObject::connect(&station, &Station::takenBack, &output, [&] {
        screen.notice(shownName(port) +
                      QStringLiteral(": another client took the port; this station has it back"));
        screen.event(QStringLiteral("portBack"), {{QStringLiteral("port"), port}});
    });
    QObject::connect(&station, &Station::notice, &output,
                     [&screen](const QString& text) { screen.notice(text); });
    QObject::connect(&station, &Station::retrying, &output,
                     [&](std::chrono::milliseconds in, const QString& why) {
                         const double seconds = static_cast<double>(in.count()) / 1000.0;
                         screen.status(retryingStatus(port, in, why));
                         QJsonObject fields{{QStringLiteral("port"), port},
                                            {QStringLiteral("for"), QStringLiteral("port")},
                                            {QStringLiteral("retryIn"), seconds}};
                         // Left out for a script when there is no reason, where the status text
                         // says "it failed again".
                         if (!why.isEmpty())
                             fields.insert(QStringLiteral("why"), why);
                         screen.event(QStringLiteral("waiting"), fields);
                     });
    QObject::connect(&station, &Station::waitingForDevice, &output, [&] {
        screen.status(waitingForDeviceStatus(port, station.assignments().next()));
        screen.event(
            QStringLiteral("waiting"),
            {{QStringLiteral("port"), port}, {QStringLiteral("for"), QStringLiteral("device")}});
    });
    QObject::connect(
        &station, &Station::unanswered, &output, [&](int asks, std::chrono::milliseconds asking) {
            // After a minute, what came back says what to check; a log hears of the wait as
            // it goes on, not every second. Nothing is made that nobody is shown (--quiet, a
            // second a log does not hear of).
            const bool aMinute = tellsWhatToCheck(asks);
            // On a terminal the line is rewritten at each ask; in a log ask 2 is passed over and
            // ask 10 is written.
            const bool shown =
                !invocation.quiet && (screen.statusInPlace() || logsUnanswered(asks));
            const QString text =
                shown ? unansweredStatus(port, station.assignments().next(), asks, asking)
                      : QString();
            QString cause;
            // The cause is worked out only for the asks that tell what to check, such as 60 and
            // 600, and only if somebody sees it.
            if (shown && aMinute) {
                const Station::Heard heard = station.heardSinceWait();
                cause = noReportCause(heard.received, heard.fromDevice, heard.echoes);
            }
            if (shown && screen.statusInPlace()) {
                // On a terminal the cause goes out as a notice, which stays, and the status line
                // is drawn anew below it. In a log both make one line.
                if (aMinute)
                    screen.notice(QStringLiteral("%1: no answer for %2 s; %3")
                                      .arg(shownName(port))
                                      .arg(asking.count() / 1000)
                                      .arg(cause));
                screen.status(text);
            } else if (shown) {
                screen.status(aMinute ? text + QStringLiteral("; ") + cause : text);
            }
            // For a script: after ten asks, then once a minute.
            if (asks == 10 || asks % 60 == 0)
                screen.event(
                    QStringLiteral("unanswered"),
                    {{QStringLiteral("port"), port},
                     {QStringLiteral("asks"), asks},
                     {QStringLiteral("seconds"), static_cast<double>(asking.count()) / 1000.0}});
        });
    QObject::connect(&station, &Station::answered, &output, [&](const Report& report) {
        screen.event(QStringLiteral("answered"), reportFields(port, report));
    });
    QObject::connect(&station, &Station::writing, &output,
                     [&](const Report& old, const WriteRequest& settings, int number) {
                         screen.status(writingStatus(number, old, settings));
                     });
    QObject::connect(&station, &Station::alreadySet, &output,
                     [&](const Report& report, Assignments::Given by) {
                         // record() writes only without --json and event() only with it, so
                         // calling both gives one record either way.
                         screen.record(alreadySetLine(port, report, by));
                         QJsonObject fields = reportFields(port, report);
                         fields.insert(QStringLiteral("by"), by == Assignments::Given::Journal
                                                                 ? QStringLiteral("journal")
                                                                 : QStringLiteral("run"));
                         screen.event(QStringLiteral("alreadySet"), fields);
                         screen.status(alreadySetStatus(report), true);
                     });
    QObject::connect(&station, &Station::gone, &output, [&](bool portGone) {
        screen.event(QStringLiteral("gone"),
                     {{QStringLiteral("port"), port}, {QStringLiteral("portGone"), portGone}});
    });
    // Called before a write; returning false keeps the settings from being sent. The address is in
    // the journal first, so a run cut off in the middle of a write still leaves it marked as
    // given, and the next run does not give it to another device.
    if (journal)
        station.setBeforeWrite([&](const Report& old, const WriteRequest& given) {
            // Despite its name, written holds the error text when the append failed and is empty
            // when the line was stored.
            const auto written =
                journal->append({QDateTime::currentDateTimeUtc(), port, old.address, old.rate,
                                 given.address, given.rate, JournalResult::given()});
            if (!written)
                return true;
            screen.message(*written + QStringLiteral("; address %1 was not given and nothing "
                                                     "was sent to the device")
                                          .arg(given.address));
            stopWith(1);
            return false;
        });
    QObject::connect(&station, &Station::deviceDone, &output, [&](const StationDevice& device) {
        // Stored before anything else happens: a power cut loses at most the device in hand.
        if (journal) {
            // A second line for the same device, with the same settings as the one from before the
            // write, now saying how it went.
            const JournalResult result =
                JournalResult::ended(device.outcome.confirmed, device.outcome.kind);
            const auto written =
                journal->append({QDateTime::currentDateTimeUtc(), port, device.old.address,
                                 device.old.rate, device.given.address, device.given.rate, result});
            // The device has been handled, so a failed append stops the run but does not return:
            // the record, event and status below still tell the user about it.
            if (written) {
                screen.message(
                    *written +
                    QStringLiteral("; the journal is missing how the write of address %1 went "
                                   "(the device was %2): its line says only that it was given")
                        .arg(device.given.address)
                        .arg(result.name()));
                stopWith(1);
            }
        }
        // The line said what was being written: gone before the record, not drawn again.
        screen.clear();
        // The status line was cleared just before because above(), which writes the record, draws
        // again whatever line was showing.
        screen.record(stationResultLine(port, device));
        screen.event(QStringLiteral("device"), deviceFields(port, device));
        screen.status(doneStatus(device), true);
    });
    // Ending by itself is 0 for the loop, even after a port failure or failed devices; these are
    // turned into a status below.
    QObject::connect(&station, &Station::ended, &output, [] { QCoreApplication::exit(0); });

    station.start();
    int status = 0;
    // start() may have ended the station already. Its exit() would then have come before the loop
    // and had no effect, and exec() would wait with nothing left to end it.
    if (station.state() != Station::State::Ended)
        status = QCoreApplication::exec();
    station.stop(); // a stop that came while the loop was not running
    // The port is closed: a reader that takes its time holds nothing now. A run stopped by a
    // signal still says how far it got, but waits for its reader a moment only.
    const int stoppedBy = terminationRequested();
    if (stoppedBy == 0)
        termination.endAtOnce();
    // One allowance for the trace, the records and the final finish: each gets what the ones
    // before it left.
    const DrainTime drain(stoppedBy != 0);
    if (trace)
        (void)trace->finish(drain.left());

    // The records first, so that the summary comes after them on a terminal that has both.
    screen.clear();
    screen.event(QStringLiteral("end"), endFields(station));
    output.drainOut(drain.left());
    // A failed port is said even with --quiet; the other ends are notices. A stopped station has
    // no text, so only the summary follows.
    if (const QString text = endText(station, invocation.count); !text.isEmpty()) {
        if (station.end() == Station::End::PortFailed)
            screen.message(text);
        else
            screen.notice(text);
    }
    screen.notice(stationSummary(station));
    if (trace && !trace->failure().isEmpty()) {
        screen.message(QStringLiteral("could not write the trace (%1)").arg(trace->failure()));
        // Raises 0 to 1 and leaves a higher status as it is.
        status = std::max(status, 1);
    }
    // A signal outranks the rest: with SIGTERM, number 15, the run returns 143 even if the trace
    // or the journal failed too.
    if (stoppedBy != 0)
        status = 128 + stoppedBy;
    // Reached when stopWith ran but the loop returned 0 or never started.
    if (status == 0 && failure != 0)
        status = failure;
    // Only a run with no other trouble is judged by its station. A failed port gives 1 whatever
    // the devices did; otherwise failed devices give worstStatus().
    if (status == 0) {
        if (station.end() == Station::End::PortFailed)
            status = 1;
        else if (station.failedDevices() > 0)
            status = station.worstStatus();
    }
    return output.finish(status, drain.left());
}

} // namespace brenhollow::cli
