// brenhollow-cli: the window's conversation with the device, from a script, on many ports.
#include "command_line.h"
#include "device_session.h"
#include "journal.h"
#include "port_claims.h"
#include "port_listing.h"
#include "report.h"
#include "station.h"
#include "station_report.h"
#include "stream_output.h"
#include "terminal.h"
#include "termination_signals.h"
#include "version.h"
#include "wire_trace.h"

#include <QCoreApplication>
#include <QDateTime>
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

// How long a run stopped by a signal still writes out what it has (the man page says so).
constexpr std::chrono::milliseconds kDrainAfterSignal{2000};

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
// Help is offered for a command line that is wrong, not for a file's content.
int refused(const QString& problem, bool json, bool offerHelp)
{
    if (json) {
        const QJsonObject object{{QStringLiteral("error"), problem},
                                 {QStringLiteral("kind"), QStringLiteral("usage")}};
        put(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
    // A problem of several lines (a plan's bad lines) says each as one message.
    QString lines = problem;
    lines.replace(u'\n', QStringLiteral("\nbrenhollow-cli: "));
    put(stderr,
        ("brenhollow-cli: " + lines +
         (offerHelp ? QStringLiteral("\nTry 'brenhollow-cli --help'.\n") : QStringLiteral("\n")))
            .toLocal8Bit());
    return ended(2);
}

int usageError(const QString& problem, bool json)
{
    return refused(problem, json, true);
}

// A plan, a journal or the trace's file that cannot be used: nothing is wrong with the
// command line.
int dataError(const QString& problem, bool json)
{
    return refused(problem, json, false);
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

// The trace --trace asks for; none, with @p problem, when its file cannot be opened.
std::unique_ptr<WireTrace> openTrace(const Invocation& invocation, QString& problem)
{
    if (!invocation.trace)
        return nullptr;
    auto output = std::make_unique<QFile>();
    const bool opened =
        invocation.traceFile.isEmpty()
            ? output->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)
            : (output->setFileName(invocation.traceFile),
               output->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    if (!opened) {
        problem = QStringLiteral("%1: could not open the trace (%2)")
                      .arg(invocation.traceFile, output->errorString());
        return nullptr;
    }
    return std::make_unique<WireTrace>(
        std::move(output), invocation.wallClockTrace ? TraceClock::Wall : TraceClock::SinceStart,
        invocation.json);
}

int runStation(QCoreApplication& app, const Invocation& invocation);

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
    case Mode::Station:
        return runStation(app, invocation);
    case Mode::Read:
    case Mode::Write:
        break;
    }

    const bool writes = invocation.mode == Mode::Write;
    if (writes && !invocation.planFile.isEmpty()) {
        QString problem;
        const auto text = readPlan(invocation.planFile, problem);
        if (!text)
            return dataError(problem, invocation.json);
        const auto plan = parsePlan(*text);
        if (const auto* bad = std::get_if<UsageError>(&plan))
            return dataError(bad->problem, invocation.json);
        invocation.targets = std::get<QList<Target>>(plan);
    }
    if (const auto twice = namedTwice(invocation.targets))
        return invocation.planFile.isEmpty() ? usageError(twice->problem, invocation.json)
                                             : dataError(twice->problem, invocation.json);

    // Opened before the signals are taken over: an open that waits (a FIFO nobody reads yet)
    // is then ended by Ctrl+C as any program's is, with nothing open and nothing locked.
    QString traceProblem;
    std::unique_ptr<WireTrace> trace = openTrace(invocation, traceProblem);
    if (!traceProblem.isEmpty())
        return dataError(traceProblem, invocation.json);

    // Ctrl+C and kill end it at once, in every state: while it looks for the ports' holders,
    // talks, or prints. The ports are closed and their locks released on the way out, and a
    // run that was stopped never ends as a success.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app,
                     [](int number) { QCoreApplication::exit(128 + number); });

    // A trace on the terminal has the lines; the progress line would be torn through them.
    const bool progress =
        !invocation.quiet && isTerminal(2) && !(trace && invocation.traceFile.isEmpty());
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
        if (!invocation.quiet)
            QObject::connect(session.get(), &DeviceSession::notice, &app,
                             [&line](const QString& text) {
                                 line.clear();
                                 put(stderr, ("brenhollow-cli: " + text + u'\n').toLocal8Bit());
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
        // The sessions close their ports as they go; a trace that its output does not take
        // gets the drain's time, and no more.
        if (trace)
            (void)trace->finish(kDrainAfterSignal);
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
        if (results.size() > 1 && isTerminal(2) && !invocation.quiet)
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

namespace {

// The settings a station gives, from --address-from or its plan; the problem otherwise.
std::optional<Assignments> stationAssignments(const Invocation& invocation, QString& problem)
{
    if (invocation.addressFrom)
        return Assignments::counting(invocation.addressFrom->address, invocation.addressFrom->rate);
    const auto text = readPlan(invocation.planFile, problem);
    if (!text)
        return std::nullopt;
    const auto plan = parsePlan(*text, PlanUse::Station);
    if (const auto* bad = std::get_if<UsageError>(&plan)) {
        problem = bad->problem;
        return std::nullopt;
    }
    QList<WriteRequest> settings;
    for (const Target& target : std::get<QList<Target>>(plan))
        settings.append(*target.write);
    return Assignments::planned(settings);
}

// A station's messages for people: on a terminal one status line rewritten in place, with the
// records above it; elsewhere a line each.
class StationScreen
{
public:
    StationScreen(StreamOutput& out, StreamOutput& err, bool json, bool statusLine, bool quiet)
        : m_out(out), m_err(err), m_json(json), m_statusLine(statusLine && !quiet), m_quiet(quiet)
    {}

    void status(const QString& text, bool bell = false)
    {
        if (m_quiet)
            return;
        QString shown = text;
        if (shown.size() > 76)
            shown = shown.left(75) + u'…';
        // A record still on its way to the terminal would land in the middle of the line: the
        // line waits for the next change.
        if (m_statusLine && m_out.pending() > 0) {
            m_status.clear();
            return;
        }
        if (m_statusLine) {
            m_status = "\r\033[Kbrenhollow-cli: " + shown.toLocal8Bit();
            m_err.put(m_status + (bell ? "\a" : ""));
        } else {
            m_err.put(("brenhollow-cli: " + text + u'\n').toLocal8Bit());
        }
    }
    // A line for the record, above the status line.
    void record(const QString& line)
    {
        if (!m_json)
            putAbove((line + u'\n').toLocal8Bit());
    }
    void event(const QString& name, const QJsonObject& fields)
    {
        if (m_json)
            putAbove(eventLine(name, fields, QDateTime::currentDateTimeUtc()));
    }
    // What went wrong: said whatever --quiet says.
    void message(const QString& text)
    {
        clear();
        m_err.put(("brenhollow-cli: " + text + u'\n').toLocal8Bit());
    }
    // What the user may like to hear of, and --quiet leaves out.
    void notice(const QString& text)
    {
        if (!m_quiet)
            message(text);
    }
    void clear()
    {
        if (!m_status.isEmpty())
            m_err.put("\r\033[K");
        m_status.clear();
    }

private:
    void putAbove(const QByteArray& bytes)
    {
        const QByteArray status = m_status;
        clear();
        m_out.put(bytes);
        if (!status.isEmpty() && m_out.pending() == 0) {
            m_status = status;
            m_err.put(status);
        }
    }

    StreamOutput& m_out;
    StreamOutput& m_err;
    bool m_json;
    bool m_statusLine;
    bool m_quiet;
    QByteArray m_status;
};

int runStation(QCoreApplication& app, const Invocation& invocation)
{
    QString problem;
    auto assignments = stationAssignments(invocation, problem);
    if (!assignments)
        return dataError(problem, invocation.json);
    // The journal is read, and proven writable, before anything is sent.
    std::unique_ptr<Journal> journal;
    if (!invocation.journalFile.isEmpty()) {
        auto opened = Journal::open(invocation.journalFile);
        if (const auto* bad = std::get_if<QString>(&opened))
            return dataError(*bad, invocation.json);
        journal = std::get<std::unique_ptr<Journal>>(std::move(opened));
        assignments->goOnFrom(journal->entries());
    }
    std::unique_ptr<WireTrace> trace = openTrace(invocation, problem);
    if (!problem.isEmpty())
        return dataError(problem, invocation.json);

    StreamOutput out(1);
    StreamOutput err(2);
    // A trace on the terminal has the lines; a status line would be torn through them.
    StationScreen screen(out, err, invocation.json,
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
    Station station(port, *std::move(assignments), invocation.timeout, invocation.count, time);
    int failure = 0; // the run's own: the journal or the output failed
    const auto stopWith = [&station, &failure](int status) {
        failure = status;
        station.stop();
        QCoreApplication::exit(status);
    };
    QObject::connect(&termination, &TerminationSignals::received, &app, [&station](int number) {
        station.stop();
        QCoreApplication::exit(128 + number);
    });
    for (StreamOutput* stream : {&out, &err})
        QObject::connect(stream, &StreamOutput::failed, &app, [&stopWith] { stopWith(1); });

    if (trace)
        QObject::connect(&station, &Station::portMade, &app,
                         [&trace, &port](ComPort& made) { trace->follow(made, port); });
    QObject::connect(&station, &Station::waitingForPort, &app, [&] {
        screen.status(waitingForPortStatus(port));
        screen.event(QStringLiteral("waiting"), {{QStringLiteral("port"), port},
                                                 {QStringLiteral("for"), QStringLiteral("port")}});
    });
    QObject::connect(&station, &Station::notice, &app,
                     [&screen](const QString& text) { screen.notice(text); });
    QObject::connect(&station, &Station::retrying, &app,
                     [&](std::chrono::milliseconds in, const QString& why) {
                         const double seconds = static_cast<double>(in.count()) / 1000.0;
                         screen.status(retryingStatus(port, in, why));
                         QJsonObject fields{{QStringLiteral("port"), port},
                                            {QStringLiteral("for"), QStringLiteral("port")},
                                            {QStringLiteral("retryIn"), seconds}};
                         if (!why.isEmpty())
                             fields.insert(QStringLiteral("why"), why);
                         screen.event(QStringLiteral("waiting"), fields);
                     });
    QObject::connect(&station, &Station::waitingForDevice, &app, [&] {
        screen.status(waitingForDeviceStatus(port, station.assignments().next()));
        screen.event(
            QStringLiteral("waiting"),
            {{QStringLiteral("port"), port}, {QStringLiteral("for"), QStringLiteral("device")}});
    });
    QObject::connect(
        &station, &Station::unanswered, &app, [&](int asks, std::chrono::milliseconds asking) {
            screen.status(unansweredStatus(port, station.assignments().next(), asks, asking));
            // For a script: after ten asks, then once a minute.
            if (asks == 10 || asks % 60 == 0)
                screen.event(
                    QStringLiteral("unanswered"),
                    {{QStringLiteral("port"), port},
                     {QStringLiteral("asks"), asks},
                     {QStringLiteral("seconds"), static_cast<double>(asking.count()) / 1000.0}});
        });
    QObject::connect(&station, &Station::answered, &app, [&](const Report& report) {
        screen.event(QStringLiteral("answered"), reportFields(port, report));
    });
    QObject::connect(&station, &Station::writing, &app,
                     [&](const Report& old, const WriteRequest& settings, int number) {
                         screen.status(writingStatus(number, old, settings));
                     });
    QObject::connect(&station, &Station::alreadySet, &app,
                     [&](const Report& report, Assignments::Given by) {
                         screen.record(alreadySetLine(port, report, by));
                         QJsonObject fields = reportFields(port, report);
                         fields.insert(QStringLiteral("by"), by == Assignments::Given::Journal
                                                                 ? QStringLiteral("journal")
                                                                 : QStringLiteral("run"));
                         screen.event(QStringLiteral("alreadySet"), fields);
                         screen.status(alreadySetStatus(report), true);
                     });
    QObject::connect(&station, &Station::gone, &app, [&](bool portGone) {
        screen.event(QStringLiteral("gone"),
                     {{QStringLiteral("port"), port}, {QStringLiteral("portGone"), portGone}});
    });
    if (journal)
        station.setBeforeWrite([&](const Report& old, const WriteRequest& given) {
            const auto written =
                journal->append({QDateTime::currentDateTimeUtc(), port, old.address, old.rate,
                                 given.address, given.rate, QStringLiteral("given")});
            if (!written)
                return true;
            screen.message(*written + QStringLiteral("; address %1 was not given and nothing "
                                                     "was sent to the device")
                                          .arg(given.address));
            stopWith(1);
            return false;
        });
    QObject::connect(&station, &Station::deviceDone, &app, [&](const StationDevice& device) {
        // Stored before anything else happens: a power cut loses at most the device in hand.
        if (journal) {
            const auto written = journal->append(
                {QDateTime::currentDateTimeUtc(), port, device.old.address, device.old.rate,
                 device.given.address, device.given.rate,
                 device.outcome.confirmed ? QStringLiteral("confirmed")
                                          : QString(failureKindName(device.outcome.kind))});
            if (written) {
                screen.message(
                    *written +
                    QStringLiteral("; the journal is missing how the write of address %1 went "
                                   "(the device was %2): its line says only that it was given")
                        .arg(device.given.address)
                        .arg(device.outcome.confirmed
                                 ? QStringLiteral("confirmed")
                                 : QString(failureKindName(device.outcome.kind))));
                stopWith(1);
            }
        }
        screen.record(stationResultLine(port, device));
        screen.event(QStringLiteral("device"), deviceFields(port, device));
        screen.status(doneStatus(device), true);
    });
    QObject::connect(&station, &Station::ended, &app, [] { QCoreApplication::exit(0); });

    station.start();
    int status = 0;
    if (station.state() != Station::State::Ended)
        status = QCoreApplication::exec();
    station.stop(); // a stop that came while the loop was not running
    // The port is closed: a reader that takes its time holds nothing now. A run stopped by a
    // signal still says how far it got, but waits for its reader a moment only.
    const int stoppedBy = terminationRequested();
    if (stoppedBy == 0)
        termination.endAtOnce();
    if (trace)
        (void)trace->finish(stoppedBy != 0 ? std::optional(kDrainAfterSignal) : std::nullopt);

    // The records first, so that the summary comes after them on a terminal that has both.
    screen.clear();
    screen.event(QStringLiteral("end"), endFields(station));
    const auto limit = stoppedBy != 0 ? std::optional(kDrainAfterSignal) : std::nullopt;
    out.drain(limit);
    if (const QString text = endText(station, invocation.count); !text.isEmpty()) {
        if (station.end() == Station::End::PortFailed)
            screen.message(text);
        else
            screen.notice(text);
    }
    screen.notice(stationSummary(station));
    if (trace && !trace->failure().isEmpty()) {
        screen.message(QStringLiteral("could not write the trace (%1)").arg(trace->failure()));
        status = std::max(status, 1);
    }
    err.drain(limit);
    if (stoppedBy != 0)
        status = 128 + stoppedBy;
    if (out.failure() != 0)
        g_outFailure = out.failure();
    if (err.failure() != 0)
        g_errFailure = err.failure();
    if (status == 0 && failure != 0)
        status = failure;
    if (status == 0) {
        if (station.end() == Station::End::PortFailed)
            status = 1;
        else if (station.failedDevices() > 0)
            status = station.worstStatus();
    }
    return ended(status);
}

} // namespace
