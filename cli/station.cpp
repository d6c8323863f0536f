#include "station.h"

#include "com_port.h"
#include "frames.h"
#include "port_error.h"
#include "printable.h"
#include "remote_com_port.h"
#include "station_report.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace brenhollow::cli {
namespace {

// A device that does not answer two asks in a row is gone.
constexpr int kMissesForGone = 2;

} // namespace

Station::Station(QString port, Assignments assignments, std::chrono::milliseconds timeout,
                 std::optional<int> count, TimeSource& time, QObject* parent)
    : QObject(parent), m_portName(std::move(port)), m_assignments(std::move(assignments)),
      m_timeout(timeout), m_count(count), m_time(time), m_watcher(m_portName),
      m_tick(time.makeTimer(TimeSource::Kind::SingleShot)),
      m_openLimit(time.makeTimer(TimeSource::Kind::PreciseSingleShot))
{
    connect(&m_watcher, &PortWatcher::changed, this, &Station::tryOpen);
    connect(&m_watcher, &PortWatcher::watchingByTimer, this, &Station::notice);
    connect(m_tick.get(), &Timer::timeout, this, &Station::onTick);
    // A server that takes the connection but never sets the line (another service on that
    // port, a server stuck) is a failure, not a wait without end.
    connect(m_openLimit.get(), &Timer::timeout, this, [this] {
        auto* remote = qobject_cast<RemoteComPort*>(m_port.get());
        if (m_state == State::Ended || !remote || remote->connected())
            return;
        m_failure =
            remote->waitingFor(QString::number(static_cast<double>(m_timeout.count()) / 1000.0));
        m_failureKind = remote->waitingKind();
        finish(End::PortFailed);
    });
}

Station::~Station()
{
    m_session.reset();
    m_link.reset();
    if (m_port && m_port->connected()) {
        try {
            m_port->close();
        } catch (const PortError&) {
            // released as the port goes
        }
    }
}

void Station::start()
{
    if (m_state != State::Starting)
        return;
    if (!m_assignments.next()) {
        finish(m_assignments.isPlan() ? End::PlanDone : End::AddressesDone);
        return;
    }
    tryOpen();
}

void Station::tryOpen()
{
    if (m_state == State::Ended || m_port)
        return;
    m_port = makeComPort(m_portName);
    auto* remote = qobject_cast<RemoteComPort*>(m_port.get());
    emit portMade(*m_port);
    // Watched before the try: a port that appears right after it is still heard of. A
    // server's port has no file to watch: it is asked again every second instead.
    if (!remote)
        m_watcher.watch();
    connect(m_port.get(), &ComPort::lost, this, &Station::onLost, Qt::QueuedConnection);
    if (remote) {
        connect(remote, &RemoteComPort::ready, this, &Station::onOpened);
        connect(remote, &RemoteComPort::openFailed, this, &Station::onRemoteFailed,
                Qt::QueuedConnection);
    }
    try {
        m_port->open();
    } catch (const PortError& error) {
        m_port.reset();
        const QString kind = cli::failureKind(error.errorNumber());
        // Not there yet, or there before the system has given it its group; or just gone,
        // its device file not yet removed (an adapter's node may fail otherwise until then).
        if (kind == u"missing" || kind == u"permission" || (m_reopening && kind != u"busy")) {
            enterWaitingForPort();
            return;
        }
        m_failure = describeFailure(m_portName, QStringLiteral("could not open it"),
                                    error.errorNumber(), error.detail());
        m_failureKind = kind;
        finish(End::PortFailed);
        return;
    }
    if (!remote) {
        onOpened();
        return;
    }
    enterWaitingForPort(); // until the server says the line is set
    m_openLimit->start(m_timeout);
}

void Station::onRemoteFailed(const QString& message, int, const QString& kind)
{
    if (m_state == State::Ended)
        return;
    closePort();
    // A server not up, not reachable, its device not there, or still busy with another client
    // or its own start: asked again, less often the longer it fails.
    if (kind == u"refused" || kind == u"missing" || kind == u"busy") {
        // The connection it ended before was not taken by another client: the port went,
        // and with it the device in hand.
        if (m_serverDropped && m_deviceHeld)
            emit gone(true);
        m_serverDropped = false;
        m_deviceHeld = false;
        const auto wait = nextRetry();
        if (m_failedTries > 1)
            retryIn(wait, message);
        m_tick->start(wait);
        return;
    }
    m_failure = message;
    m_failureKind = kind;
    finish(End::PortFailed);
}

void Station::retryIn(std::chrono::milliseconds wait, const QString& message)
{
    emit retrying(wait, withoutPort(m_portName, message));
}

std::chrono::milliseconds Station::nextRetry()
{
    ++m_failedTries;
    const int doublings = std::min(m_failedTries - 1, 3);
    return std::min(kMostRetryWait, kPollPeriod * (1 << doublings));
}

void Station::onOpened()
{
    if (m_state == State::Ended || !m_port)
        return;
    m_openLimit->stop();
    m_watcher.stop();
    m_reopening = false;
    m_openedAt = m_time.now();
    m_link = std::make_unique<DeviceLink>(
        *m_port,
        DeviceLink::Handlers{{}, {}, [this](const Report& report) { onReport(report); }, {}});
    if (std::exchange(m_serverDropped, false)) {
        // The port is there again at once: another client had taken it.
        emit notice(shownName(m_portName) +
                    QStringLiteral(": another client took the port; this station has it back"));
        if (std::exchange(m_deviceHeld, false) && m_lastReport) {
            // The device it had may still be there: asked at once, and not called gone, nor
            // set already, if it answers as it did.
            m_state = State::WaitingForGone;
            m_misses = 0;
            ask();
            return;
        }
    }
    enterWaitingForDevice();
}

void Station::enterWaitingForPort()
{
    if (m_state == State::WaitingForPort)
        return;
    m_state = State::WaitingForPort;
    emit waitingForPort();
}

void Station::enterWaitingForDevice()
{
    m_state = State::WaitingForDevice;
    m_lastReport.reset();
    m_unanswered = 0;
    m_waitBegan = m_time.now();
    // Once for a row of tries at a server that keeps failing: each try says only when.
    if (m_failedTries == 0 || !m_waitSaid)
        emit waitingForDevice();
    m_waitSaid = true;
    ask();
}

void Station::enterWaitingForGone()
{
    m_state = State::WaitingForGone;
    // It has just answered: the first ask comes a second from now.
    m_answeredSinceAsk = true;
    m_misses = 0;
    m_tick->start(kPollPeriod);
}

void Station::ask()
{
    if (!m_port || !m_port->connected())
        return;
    m_answeredSinceAsk = false;
    m_tick->start(kPollPeriod);
    // What the far end holds back goes out when it lets it go: one ask waiting is enough.
    if (!m_port->sendingHeld().isEmpty())
        return;
    try {
        m_port->writeText(kReadRequest);
    } catch (const PortError&) {
        // As if the port had gone: after this call, not inside it, which may be a delivery.
        m_tick->stop();
        QMetaObject::invokeMethod(
            this, [this] { onLost({}, EIO); }, Qt::QueuedConnection);
    }
}

void Station::onTick()
{
    if (m_state == State::WaitingForPort) {
        tryOpen(); // a server, again
        return;
    }
    if (m_state != State::WaitingForDevice && m_state != State::WaitingForGone)
        return;
    if (m_state == State::WaitingForGone) {
        // What the device said before this moment counts, however late it reached this
        // program. (While a device is awaited, any answer counts whenever it comes.)
        if (m_port)
            m_port->takeWaiting();
        if (m_state != State::WaitingForGone)
            return; // it answered with other settings: another device, in hand now
        m_misses = m_answeredSinceAsk ? 0 : m_misses + 1;
        if (m_misses >= kMissesForGone) {
            emit gone(false);
            enterWaitingForDevice();
            return;
        }
    }
    if (m_state == State::WaitingForDevice && m_port && m_port->connected()) {
        ++m_unanswered; // the ask before this one: any answer would have ended the wait
        emit unanswered(m_unanswered, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          m_time.now() - m_waitBegan));
        if (m_state != State::WaitingForDevice)
            return; // a listener stopped it
    }
    if (m_state == State::WaitingForDevice || m_state == State::WaitingForGone)
        ask();
}

void Station::onReport(const Report& report)
{
    switch (m_state) {
    case State::WaitingForDevice:
        takeAnswer(report);
        return;
    case State::WaitingForGone:
        m_answeredSinceAsk = true;
        // Other settings than the device in hand last gave: another device, connected before
        // this one was seen to go.
        if (m_lastReport &&
            (m_lastReport->address != report.address || m_lastReport->rate != report.rate)) {
            emit gone(false);
            takeAnswer(report);
        }
        return;
    default:
        return; // a write's own session takes what comes meanwhile
    }
}

void Station::takeAnswer(const Report& report)
{
    m_failedTries = 0;
    m_waitSaid = false;
    m_lastReport = report;
    emit answered(report);
    if (const auto by = m_assignments.given(report.address, report.rate);
        by != Assignments::Given::No) {
        emit alreadySet(report, by);
        enterWaitingForGone();
        return;
    }
    const auto settings = m_assignments.next();
    if (!settings)
        return; // ended already
    m_assignments.give();
    // Recorded, and stored, before the frame goes: whatever happens from here on, a station
    // that goes on from the journal never gives this address again.
    if (m_beforeWrite && !m_beforeWrite(report, *settings)) {
        if (m_state != State::Ended)
            finish(End::Stopped);
        return;
    }
    m_state = State::Writing;
    m_tick->stop();
    m_number += 1;
    m_old = report;
    m_given = *settings;
    m_answeredAt = m_time.now();
    emit writing(m_old, m_given, m_number);
    m_session = std::make_unique<DeviceSession>(*m_link, m_portName, m_given, m_timeout, m_time);
    // Queued: the session may end inside its own start, or inside a delivery.
    connect(m_session.get(), &DeviceSession::done, this, &Station::onWritten, Qt::QueuedConnection);
    m_session->start();
}

void Station::onWritten()
{
    if (m_state != State::Writing || !m_session)
        return;
    StationDevice device{
        m_number, m_old, m_given, m_session->outcome(),
        std::chrono::duration_cast<std::chrono::milliseconds>(m_time.now() - m_answeredAt)};
    m_session.reset();
    if (device.outcome.confirmed) {
        ++m_set;
    } else {
        ++m_failed;
        m_worst = std::max(m_worst, static_cast<int>(device.outcome.status));
    }
    ++m_written;
    if (device.outcome.address && device.outcome.rate)
        m_lastReport = Report{*device.outcome.address, *device.outcome.rate, 0};
    emit deviceDone(device);
    if (m_state == State::Ended)
        return; // a listener stopped it
    if (m_count && m_written >= *m_count) {
        finish(End::Count);
        return;
    }
    if (!m_assignments.next()) {
        finish(m_assignments.isPlan() ? End::PlanDone : End::AddressesDone);
        return;
    }
    if (m_portLost) {
        portGone();
        return;
    }
    enterWaitingForGone();
}

void Station::onLost(const QString& message, int errorNumber)
{
    if (m_state == State::Ended || !m_port)
        return;
    m_lostMessage = message;
    m_lostError = errorNumber;
    // The write's session hears of it too, and ends that device first.
    if (m_state == State::Writing && m_session) {
        m_portLost = true;
        return;
    }
    portGone();
}

void Station::portGone()
{
    const bool deviceInHand = m_state == State::WaitingForGone || m_state == State::Writing;
    const bool server = isRemotePort(m_portName);
    closePort();
    m_portLost = false;
    m_reopening = true;
    if (server && m_lostError == ECONNRESET) {
        m_deviceHeld = deviceInHand;
        serverDropped();
        return;
    }
    if (deviceInHand)
        emit gone(true);
    if (!server) {
        m_state = State::Starting; // so that the wait is told again
        enterWaitingForPort();
        tryOpen(); // and the watcher says when it is back
        return;
    }
    // A server that drops each connection as it is made would otherwise be connected to
    // hundreds of times a second: the next try waits, longer each time no device answered.
    const auto wait = nextRetry();
    if (m_failedTries > 1) {
        m_state = State::WaitingForPort;
        retryIn(wait, m_lostMessage);
    } else {
        m_state = State::Starting;
        enterWaitingForPort();
    }
    m_tick->start(wait);
}

void Station::serverDropped()
{
    // Taking the port back at once would take it from whoever took it (a server that lets
    // the newest client in), and two stations would take it from each other for ever.
    if (m_time.now() - m_openedAt >= kDropsForgotten)
        m_drops = 0;
    const int doublings = std::min(m_drops, 4);
    ++m_drops;
    const auto wait = std::min(kMostDropWait, kFirstDropWait * (1 << doublings));
    m_serverDropped = true;
    m_state = State::WaitingForPort;
    retryIn(wait, m_lostMessage);
    m_tick->start(wait);
}

void Station::closePort()
{
    m_tick->stop();
    m_openLimit->stop();
    m_session.reset();
    m_link.reset();
    if (!m_port)
        return;
    if (m_port->connected()) {
        try {
            m_port->close();
        } catch (const PortError&) {
            // released as the port goes
        }
    }
    // Later: this may run inside one of the port's own signals.
    m_port.release()->deleteLater();
}

void Station::stop()
{
    if (m_state == State::Ended)
        return;
    if (m_state == State::Writing && m_session) {
        Outcome outcome = m_session->outcome();
        outcome.status = Status::NoAnswer;
        outcome.confirmed = false;
        outcome.error = QStringLiteral("stopped before the device confirmed");
        outcome.kind = QStringLiteral("interrupted");
        m_session.reset();
        ++m_failed;
        m_worst = std::max(m_worst, static_cast<int>(Status::NoAnswer));
        emit deviceDone(
            {m_number, m_old, m_given, outcome,
             std::chrono::duration_cast<std::chrono::milliseconds>(m_time.now() - m_answeredAt)});
    }
    finish(End::Stopped);
}

void Station::finish(End end)
{
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    m_end = end;
    m_watcher.stop();
    closePort();
    emit ended();
}

} // namespace brenhollow::cli
