#include "station.h"

#include "com_port.h"
#include "frames.h"
#include "port_error.h"
#include "port_maker.h"
#include "printable.h"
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
    : Station(port, makePort(port), std::move(assignments), timeout, count, time, parent)
{}

Station::Station(QString port, std::unique_ptr<ComPort> comPort, Assignments assignments,
                 std::chrono::milliseconds timeout, std::optional<int> count, TimeSource& time,
                 QObject* parent)
    : QObject(parent), m_portName(std::move(port)), m_assignments(std::move(assignments)),
      m_timeout(timeout), m_count(count), m_time(time),
      m_tick(time.makeTimer(TimeSource::Kind::SingleShot)),
      // Every failure that may pass is waited out; a server that takes the connection but
      // never sets the line (another service on that port, a server stuck) is a failure, not
      // a wait without end.
      m_line(std::move(comPort),
             LinkedPort::Rules{true, kPollPeriod, kMostRetryWait, true, timeout},
             DeviceLink::Handlers{{}, {}, [this](const Report& report) { onReport(report); }, {}},
             time)
{
    connect(m_tick.get(), &Timer::timeout, this, &Station::onTick);
    connect(&m_line, &LinkedPort::opened, this, &Station::onOpened);
    connect(&m_line, &LinkedPort::failed, this, &Station::onPortFailed);
    connect(&m_line, &LinkedPort::waiting, this, &Station::enterWaitingForPort);
    connect(&m_line, &LinkedPort::retrying, this, &Station::onRetrying);
    connect(&m_line, &LinkedPort::lost, this, &Station::onLost);
    connect(&m_line, &LinkedPort::notice, this, &Station::notice);
}

Station::~Station()
{
    m_session.reset();
}

void Station::start()
{
    if (m_state != State::Starting)
        return;
    if (!m_assignments.next()) {
        finish(m_assignments.isPlan() ? End::PlanDone : End::AddressesDone);
        return;
    }
    emit portMade(m_line.port());
    m_line.open();
    // A port that opens in the background (a server's, until it says the line is set).
    if (m_state == State::Starting && m_line.port().opening())
        enterWaitingForPort();
}

void Station::onPortFailed(const PortFailure& failure)
{
    if (m_state == State::Ended)
        return;
    m_failure = failure.text;
    m_failureKind = failure.kind;
    finish(End::PortFailed);
}

void Station::onRetrying(const PortFailure& failure, std::chrono::milliseconds in)
{
    if (m_state == State::Ended)
        return;
    // The connection it ended before was not taken by another client: the port went, and
    // with it the device in hand.
    if (m_serverDropped && m_deviceHeld)
        emit gone(true);
    m_serverDropped = false;
    m_deviceHeld = false;
    if (m_line.failuresInARow() > 1) {
        m_state = State::WaitingForPort;
        retryIn(in, failure.text);
    } else {
        enterWaitingForPort();
    }
}

void Station::retryIn(std::chrono::milliseconds wait, const QString& message)
{
    emit retrying(wait, withoutPort(m_portName, message));
}

void Station::onOpened()
{
    if (m_state == State::Ended)
        return;
    if (std::exchange(m_serverDropped, false)) {
        // The port is there again at once: another client had taken it.
        emit takenBack();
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
    m_linkAtWait = m_line.link();
    m_receivedAtWait = m_linkAtWait ? m_linkAtWait->receivedBytes() : 0;
    m_fedAtWait = m_linkAtWait ? m_linkAtWait->ratePackets().bytesFed() : 0;
    // Once for a row of tries at a server that keeps failing: each try says only when.
    if (m_line.failuresInARow() == 0 || !m_waitSaid)
        emit waitingForDevice();
    m_waitSaid = true;
    ask();
}

Station::Heard Station::heardSinceWait() const
{
    const DeviceLink* link = m_line.link();
    if (!link)
        return {};
    // A link made since (the port opened again) counts from its start.
    const bool same = link == m_linkAtWait;
    return {link->receivedBytes() - (same ? m_receivedAtWait : 0),
            link->ratePackets().bytesFed() - (same ? m_fedAtWait : 0), link->lineEchoes()};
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
    if (!m_line.isOpen())
        return;
    m_answeredSinceAsk = false;
    m_tick->start(kPollPeriod);
    ComPort& port = m_line.port();
    // What the far end holds back goes out when it lets it go: one ask waiting is enough.
    if (!port.sendingHeld().isEmpty())
        return;
    try {
        port.writeText(kReadRequest);
    } catch (const PortError& error) {
        // As if the port had gone: after this call, not inside it, which may be a delivery.
        m_tick->stop();
        m_line.drop(port.failure(ComPort::Stage::Lost, error));
    }
}

void Station::onTick()
{
    if (m_state != State::WaitingForDevice && m_state != State::WaitingForGone)
        return;
    if (m_state == State::WaitingForGone) {
        // What the device said before this moment counts, however late it reached this
        // program. (While a device is awaited, any answer counts whenever it comes.)
        if (m_line.isOpen())
            m_line.port().takeWaiting();
        if (m_state != State::WaitingForGone)
            return; // it answered with other settings: another device, in hand now
        m_misses = m_answeredSinceAsk ? 0 : m_misses + 1;
        if (m_misses >= kMissesForGone) {
            emit gone(false);
            enterWaitingForDevice();
            return;
        }
    }
    if (m_state == State::WaitingForDevice && m_line.isOpen()) {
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
    m_line.resetRetries();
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
    // Recorded, and stored, before the frame goes: whatever happens from here on, a station
    // that goes on from the journal never gives this address again. Where it could not be
    // stored, nothing goes and the address is not given.
    if (m_beforeWrite && !m_beforeWrite(report, *settings)) {
        if (m_state != State::Ended)
            finish(End::Stopped);
        return;
    }
    m_assignments.give();
    m_state = State::Writing;
    m_tick->stop();
    m_number += 1;
    m_old = report;
    m_given = *settings;
    m_answeredAt = m_time.now();
    emit writing(m_old, m_given, m_number);
    m_session = std::make_unique<DeviceSession>(m_line, m_portName, m_given, m_timeout, m_time);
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

void Station::onLost(const PortFailure& failure)
{
    if (m_state == State::Ended)
        return;
    m_lost = failure;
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
    m_tick->stop();
    m_session.reset();
    m_portLost = false;
    const PortFailure lost = m_lost.value_or(PortFailure{});
    if (lost.retry == Retry::Later) {
        // The server ended a connection that worked: another client may have the port.
        m_deviceHeld = deviceInHand;
        m_serverDropped = true;
        m_state = State::WaitingForPort;
        retryIn(m_line.reopen(lost), lost.text);
        return;
    }
    if (deviceInHand)
        emit gone(true);
    if (lost.retry != Retry::Soon) {
        m_state = State::Starting; // so that the wait is told again
        enterWaitingForPort();
        m_line.reopen(lost); // tried now, and the port says when it is back
        return;
    }
    const auto wait = m_line.reopen(lost);
    if (m_line.failuresInARow() > 1) {
        m_state = State::WaitingForPort;
        retryIn(wait, lost.text);
    } else {
        m_state = State::Starting;
        enterWaitingForPort();
    }
}

void Station::closePort()
{
    m_tick->stop();
    m_session.reset();
    m_line.close();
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
        outcome.kind = FailureKind::Interrupted;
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
    closePort();
    emit ended();
}

} // namespace brenhollow::cli
