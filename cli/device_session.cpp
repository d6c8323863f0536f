#include "device_session.h"

#include "frames.h"
#include "port_error.h"
#include "port_maker.h"
#include "printable.h"
#include "report.h"

namespace brenhollow::cli {

DeviceSession::DeviceSession(QString port, std::optional<WriteRequest> write,
                             std::chrono::milliseconds timeout, TimeSource& time, QObject* parent,
                             bool waitForPort)
    : DeviceSession(port, makePort(port), write, timeout, time, parent, waitForPort)
{}

DeviceSession::DeviceSession(QString port, std::unique_ptr<ComPort> comPort,
                             std::optional<WriteRequest> write, std::chrono::milliseconds timeout,
                             TimeSource& time, QObject* parent, bool waitForPort)
    : DeviceSession(port,
                    std::make_unique<LinkedPort>(
                        std::move(comPort),
                        // A server that fails is tried again once a second within the limit.
                        LinkedPort::Rules{waitForPort, kPollPeriod, kPollPeriod, false, {}},
                        DeviceLink::Handlers{}, time),
                    nullptr, write, timeout, time, parent)
{}

DeviceSession::DeviceSession(LinkedPort& openPort, QString name, WriteRequest write,
                             std::chrono::milliseconds timeout, TimeSource& time, QObject* parent)
    : DeviceSession(std::move(name), nullptr, &openPort, write, timeout, time, parent)
{}

DeviceSession::DeviceSession(QString port, std::unique_ptr<LinkedPort> ownPort,
                             LinkedPort* openPort, std::optional<WriteRequest> write,
                             std::chrono::milliseconds timeout, TimeSource& time, QObject* parent)
    : QObject(parent), m_portName(std::move(port)), m_write(write), m_timeout(timeout),
      m_ownLine(std::move(ownPort)), m_line(m_ownLine ? m_ownLine.get() : openPort),
      m_confirmation({timeout, kFollowUp, kPollPeriod}), m_time(time),
      m_poll(time.makeTimer(TimeSource::Kind::SingleShot)),
      m_timer(time.makeTimer(TimeSource::Kind::PreciseSingleShot))
{
    m_outcome.wanted = m_write;
    m_lenderHandlers = m_line->exchangeHandlers(handlers());
    if (borrowed() && link()) {
        m_receivedBefore = link()->receivedBytes();
        m_fedBefore = link()->ratePackets().bytesFed();
    }
    connect(m_line, &LinkedPort::lost, this, [this](const PortFailure& failure) {
        // With --wait, a server that turned the connection away because its device is not
        // there (it said so once the line was open) is waited for as a port not there yet is,
        // until a device answers through it.
        if (!borrowed() && m_line->waits() && failure.kind == FailureKind::Missing &&
            m_outcome.reports == 0 && !m_finished) {
            m_opened = false;
            m_frameDue = false;
            (void)m_line->reopen(failure);
            if (!m_poll->isActive())
                m_poll->start(kPollPeriod);
            return;
        }
        finish(failure);
    });
    if (!borrowed()) {
        connect(m_line, &LinkedPort::opened, this, &DeviceSession::onOpened);
        connect(m_line, &LinkedPort::failed, this,
                [this](const PortFailure& failure) { finish(failure); });
        // Not there yet, or not this user's yet: what --wait is for. The port tells when it
        // may be there, and the session tells once a second that it waits.
        const auto waitingForPort = [this] {
            if (!m_poll->isActive())
                m_poll->start(kPollPeriod);
        };
        connect(m_line, &LinkedPort::waiting, this, waitingForPort);
        connect(m_line, &LinkedPort::retrying, this, waitingForPort);
        connect(m_line, &LinkedPort::notice, this, &DeviceSession::notice);
    }
    connect(m_poll.get(), &Timer::timeout, this, &DeviceSession::poll);
    connect(m_timer.get(), &Timer::timeout, this, &DeviceSession::onTimeUp);
}

DeviceSession::~DeviceSession()
{
    if (borrowed())
        m_line->exchangeHandlers(std::move(m_lenderHandlers));
}

std::uint64_t DeviceSession::receivedBytes() const
{
    if (m_receivedAtEnd)
        return *m_receivedAtEnd;
    return link() ? link()->receivedBytes() - m_receivedBefore : 0;
}

DeviceLink::Handlers DeviceSession::handlers()
{
    return {[this](const Packet& packet) {
                if (packet.number)
                    ++m_addressPackets;
            },
            [this](const Packet& packet) {
                if (packet.number)
                    ++m_ratePackets;
            },
            [this](const Report& report) { onReport(report); },
            {}};
}

void DeviceSession::onTimeUp()
{
    const auto seconds = QString::number(static_cast<double>(m_timeout.count()) / 1000.0);
    const QString port = shownName(m_portName);
    if (!m_opened) {
        // Waited for, and never there (or never this user's to open, or never set up).
        finish(m_line->notOpenedWithin(m_timeout));
        return;
    }
    if (const QString held = comPort().sendingHeld(); !held.isEmpty()) {
        finish(Status::Failed, QStringLiteral("%1: %2 within %3 s").arg(port, held, seconds),
               FailureKind::Failed);
        return;
    }
    QString lead =
        m_write ? QStringLiteral("%1: the device did not confirm within %2 s").arg(port, seconds)
                : QStringLiteral("%1: the device did not answer within %2 s").arg(port, seconds);
    // What the port knows of a far end that speaks otherwise comes first: it is the likelier
    // cause of all the rest.
    if (const QString hint = comPort().hint(); !hint.isEmpty())
        lead += QStringLiteral(" (%1)").arg(hint);
    if (m_outcome.reports > 0) {
        finish(Status::NoAnswer, lead, FailureKind::Refused); // what it kept is shown
        return;
    }
    // What reached the splitters is the device's: the line's echo of what was sent does not.
    const std::uint64_t fromDevice = link()->ratePackets().bytesFed() - m_fedBefore;
    if (fromDevice == 0 && receivedBytes() > 0 && link()->lineEchoes()) {
        finish(Status::NoAnswer,
               QStringLiteral("%1: the line echoes what is sent and no device answered "
                              "within %2 s")
                   .arg(port, seconds),
               FailureKind::Echo);
        return;
    }
    if (fromDevice == 0 && receivedBytes() == 0) {
        finish(Status::NoAnswer, lead + QStringLiteral("; ") + noReportCause(0, 0, false),
               FailureKind::Silent);
        return;
    }
    if (m_addressPackets > 0 || m_ratePackets > 0) {
        const QString half =
            m_ratePackets == 0      ? QStringLiteral("the device sent address packets but no "
                                                          "rate packet")
            : m_addressPackets == 0 ? QStringLiteral("the device sent rate packets but no "
                                                     "address packet")
                                    : QStringLiteral("the device sent address and rate packets, "
                                                     "but never a rate packet right behind an "
                                                     "address packet");
        finish(Status::NoAnswer, lead + QStringLiteral("; ") + half, FailureKind::Partial);
        return;
    }
    // Echoed bytes left aside, what came is the device's, or the line's noise.
    finish(Status::NoAnswer,
           lead + QStringLiteral("; ") + noReportCause(receivedBytes(), fromDevice, false),
           FailureKind::Noise);
}

qint64 DeviceSession::secondsLeft() const
{
    // Before the port is open, the limit runs from the start all the same.
    const auto left = m_opened
                          ? m_confirmation.timeLeft(m_time.now())
                          : std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_startedAt + m_timeout - m_time.now()));
    return left ? (std::max<qint64>(0, left->count()) + 999) / 1000 : 0;
}

WriteConfirmation::Settings DeviceSession::wanted() const
{
    if (!m_write)
        return {};
    return {m_write->address, m_write->rate};
}

void DeviceSession::start()
{
    m_startedAt = m_time.now();
    m_waitingSaid = m_startedAt;
    m_timer->start(m_timeout);
    if (borrowed())
        onOpened(); // open already, and kept open for the next device
    else
        m_line->open();
}

void DeviceSession::onOpened()
{
    if (m_finished || m_opened)
        return;
    m_opened = true;
    m_poll->stop();
    // The limit is the command's: the time waited for the port is part of it.
    m_confirmation.start(m_startedAt);
    // Until the line has proven whether it echoes, a report of the frame's own bytes may be
    // its echo and waits; one ask first proves the line, so that the report that confirms is
    // taken as it comes.
    if (m_write && link()->line() == EchoFilter::Line::Unknown) {
        m_frameDue = true;
        ask();
        return;
    }
    if (m_write)
        sendFrame();
    ask(); // right behind the frame: a device that takes it at once confirms at once
}

void DeviceSession::sendFrame()
{
    m_frameDue = false;
    send(buildWriteFrame(m_write->address, m_write->rate));
    if (m_finished)
        return; // the send found the port gone, and the link with it
    m_confirmation.frameSent(link()->streamPosition(), m_time.now());
}

void DeviceSession::ask()
{
    const auto now = m_time.now();
    send(kReadRequest);
    if (m_finished)
        return;
    m_confirmation.asked(now, link()->streamPosition());
    m_poll->start(m_confirmation.nextAsk(now));
}

void DeviceSession::poll()
{
    if (!m_opened) {
        emit waiting(); // still waiting for the port
        m_poll->start(kPollPeriod);
        return;
    }
    // Whatever the device said before this ask is older than it, however late this program
    // gets to it; it may also decide the write, or send the frame again and ask itself.
    comPort().takeWaiting();
    if (m_finished || m_poll->isActive())
        return;
    // No answer to the first ask: the frame goes all the same, and nothing confirms it
    // before the line has proven itself.
    if (m_frameDue)
        sendFrame();
    const auto now = m_time.now();
    if (m_confirmation.tick(wanted(), now) == WriteConfirmation::OnTick::TimedOut)
        return; // the deadline's own timer ends it, with its message
    // Once a second, as it waits, a write's first second included; not for each quick ask
    // right after a frame.
    if (now - m_waitingSaid >= kPollPeriod) {
        m_waitingSaid = now;
        emit waiting();
    }
    ask();
}

void DeviceSession::send(std::string_view bytes)
{
    if (m_finished)
        return;
    try {
        comPort().writeText(bytes);
        m_sentBytes += bytes.size();
    } catch (const PortError& error) {
        finish(comPort().failure(ComPort::Stage::Sending, error));
    }
}

void DeviceSession::onReport(const Report& report)
{
    if (m_finished)
        return;
    ++m_outcome.reports;
    m_outcome.address = report.address;
    m_outcome.rate = report.rate;
    if (!m_write) {
        finish(Status::Done);
        return;
    }
    if (m_frameDue) {
        // What it had, and the line is proven: now the frame, and the ask behind it. The
        // report answered the first ask, which the next answer must not be taken for.
        (void)m_confirmation.reported({report.address, report.rate}, wanted(), report.offset);
        sendFrame();
        ask();
        return;
    }
    switch (m_confirmation.reported({report.address, report.rate}, wanted(), report.offset)) {
    case WriteConfirmation::OnReport::Confirmed:
        m_confirmation.confirmed();
        m_outcome.confirmed = true;
        finish(Status::Done);
        return;
    case WriteConfirmation::OnReport::SendAgain:
        send(buildWriteFrame(m_write->address, m_write->rate));
        if (m_finished)
            return;
        // The same frame, in answer to this report: whatever the device sent after it counts,
        // as if the frame had gone out right behind it, so that the outcome does not depend on
        // how the bytes happened to be cut into chunks.
        m_confirmation.frameSent(report.offset + kFrameSize, m_time.now());
        ask();
        return;
    case WriteConfirmation::OnReport::Stale:
    case WriteConfirmation::OnReport::Noted:
        return;
    }
}

void DeviceSession::finish(Status status, QString error, FailureKind kind)
{
    if (m_finished)
        return;
    m_finished = true;
    m_poll->stop();
    m_timer->stop();
    m_outcome.status = status;
    m_outcome.error = std::move(error);
    m_outcome.kind = std::move(kind);
    m_outcome.bytesIn = receivedBytes();
    m_receivedAtEnd = m_outcome.bytesIn;
    // A frame the far end still holds back is not sent later, to whatever device is there
    // then; a port kept open for the next device asks again itself.
    comPort().dropHeld();
    if (!borrowed())
        m_line->close();
    emit done();
}

} // namespace brenhollow::cli
