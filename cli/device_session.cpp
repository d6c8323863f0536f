#include "device_session.h"

#include "device_names.h"
#include "frames.h"
#include "port_claims.h"
#include "port_error.h"
#include "printable.h"

#include <cerrno>
#include <cstring>

namespace brenhollow::cli {

std::unique_ptr<ComPort> makeComPort(const QString& name)
{
    // The command line has checked a server's address already.
    if (isRemotePort(name)) {
        const auto parsed = parseRemotePort(name);
        if (const auto* address = std::get_if<RemoteAddress>(&parsed))
            return std::make_unique<RemoteComPort>(*address, name);
    }
    auto port = std::make_unique<SerialComPort>();
    port->setPort(name);
    // A stalled device must not hold up the other ports: writes never wait inside the call.
    port->setWriteMode(SerialComPort::WriteMode::Queued);
    return port;
}

namespace {

// What would give the rights, from the device file's owner, group and mode as they are.
QString permissionCause(const QString& port)
{
    if (const auto rights = device_names::ownership(device_names::systemLocation(port)))
        return permissionHint(rights->owner, rights->group, rights->mode);
    return permissionHint({}, QStringLiteral("dialout"), 0660);
}

} // namespace

QString permissionHint(const QString& owner, const QString& group, unsigned mode)
{
    // The group helps only where it may both read and write.
    if ((mode & 060) == 060)
        return QStringLiteral("no permission to open it; only root and the members of the "
                              "group '%1' may (sudo usermod -aG %1 \"$USER\", then log in again)")
            .arg(group);
    return QStringLiteral("no permission to open it; the device belongs to %1:%2 with mode %3, "
                          "which lets no group read and write it: a udev rule or the administrator "
                          "must change "
                          "that")
        .arg(owner.isEmpty() ? QStringLiteral("?") : owner, group,
             QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')));
}

QString describeFailure(const QString& port, const QString& what, int errorNumber,
                        const QString& detail)
{
    QString cause;
    // Said last, after the system's words.
    QString hint;
    switch (errorNumber) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        cause = QStringLiteral("no such port");
        hint = serverNameHint(port);
        break;
    case EACCES:
    case EPERM: {
        cause = permissionCause(port);
        break;
    }
    case ETIMEDOUT:
        cause = detail.isEmpty() ? what : detail;
        break;
    case ENOTTY:
        cause = QStringLiteral("not a serial port");
        if (!detail.isEmpty())
            cause += QStringLiteral(": ") + detail;
        break;
    case EBUSY:
    case EEXIST: {
        const QString location = device_names::systemLocation(port);
        const auto holder =
            detail.isEmpty()
                ? port_claims::findHolder(location, device_names::deviceLockName(location))
                : std::nullopt;
        // What the port found while it refused the open stands; only else is it looked for.
        if (!detail.isEmpty())
            cause = QStringLiteral("busy: ") + detail;
        else if (holder)
            cause = QStringLiteral("busy: ") + port_claims::holderText(*holder);
        else
            cause = QStringLiteral("busy: another program holds it");
        break;
    }
    default:
        cause = what;
        break;
    }
    QString text = shownName(port) + QStringLiteral(": ") + cause;
    if (errorNumber != 0)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    if (!hint.isEmpty())
        text += QStringLiteral("; ") + hint;
    return text;
}

QString failureKind(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("missing");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission");
    case EBUSY:
    case EEXIST:
        return QStringLiteral("busy");
    case ETIMEDOUT:
        return QStringLiteral("unchecked");
    default:
        return QStringLiteral("failed");
    }
}

DeviceSession::DeviceSession(QString port, std::optional<WriteRequest> write,
                             std::chrono::milliseconds timeout, TimeSource& time, QObject* parent,
                             bool waitForPort)
    : DeviceSession(port, makeComPort(port), nullptr, write, timeout, time, parent, waitForPort)
{}

DeviceSession::DeviceSession(DeviceLink& openLink, QString name, WriteRequest write,
                             std::chrono::milliseconds timeout, TimeSource& time, QObject* parent)
    : DeviceSession(std::move(name), nullptr, &openLink, write, timeout, time, parent, false)
{}

DeviceSession::DeviceSession(QString port, std::unique_ptr<ComPort> ownPort, DeviceLink* openLink,
                             std::optional<WriteRequest> write, std::chrono::milliseconds timeout,
                             TimeSource& time, QObject* parent, bool waitForPort)
    : QObject(parent), m_portName(std::move(port)), m_write(write), m_timeout(timeout),
      m_ownPort(std::move(ownPort)), m_port(m_ownPort ? m_ownPort.get() : &openLink->port()),
      m_remote(qobject_cast<RemoteComPort*>(m_port)),
      m_ownLink(m_ownPort ? std::make_unique<DeviceLink>(*m_port, handlers()) : nullptr),
      m_link(m_ownLink ? m_ownLink.get() : openLink),
      m_confirmation(
          {WriteConfirmation::Confirms::AddressAndRate, timeout, kFollowUp, kPollPeriod}),
      m_time(time), m_poll(time.makeTimer(TimeSource::Kind::SingleShot)),
      m_timer(time.makeTimer(TimeSource::Kind::PreciseSingleShot)), m_waitForPort(waitForPort)
{
    m_outcome.wanted = m_write;
    if (borrowed()) {
        m_lenderHandlers = m_link->exchangeHandlers(handlers());
        m_receivedBefore = m_link->receivedBytes();
        m_fedBefore = m_link->ratePackets().bytesFed();
    }
    connect(
        m_port, &ComPort::lost, this,
        [this](const QString& message, int errorNumber) {
            // A server tells its own loss, and a connection it turned away at once.
            if (m_remote)
                finish(Status::Failed, message,
                       errorNumber == EBUSY          ? QStringLiteral("busy")
                       : errorNumber == ENOENT       ? QStringLiteral("missing")
                       : errorNumber == ECONNREFUSED ? QStringLiteral("failed")
                                                     : QStringLiteral("lost"));
            else
                finish(Status::Failed,
                       describeFailure(m_portName, QStringLiteral("the device went away"),
                                       errorNumber),
                       QStringLiteral("lost"));
        },
        Qt::QueuedConnection);
    if (m_remote && !borrowed()) {
        connect(m_remote, &RemoteComPort::ready, this, &DeviceSession::onOpened);
        connect(m_remote, &RemoteComPort::openFailed, this,
                [this](const QString& message, int, const QString& kind) {
                    // A server not up yet, or not reachable yet: what --wait is for. It is
                    // asked again once a second within the limit.
                    if (m_waitForPort && (kind == u"refused" || kind == u"missing")) {
                        m_remoteFailure = {message, kind};
                        if (!m_poll->isActive())
                            m_poll->start(kPollPeriod);
                        return;
                    }
                    finish(Status::Failed, message, kind);
                });
    }
    connect(m_poll.get(), &Timer::timeout, this, &DeviceSession::poll);
    connect(m_timer.get(), &Timer::timeout, this, &DeviceSession::onTimeUp);
}

DeviceSession::~DeviceSession()
{
    if (borrowed())
        m_link->exchangeHandlers(std::move(m_lenderHandlers));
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
    if (!m_opened && m_remote) {
        if (m_remoteFailure && !m_remote->opening())
            finish(Status::Failed,
                   m_remoteFailure->first + QStringLiteral("; waited %1 s").arg(seconds),
                   m_remoteFailure->second);
        else
            finish(Status::Failed, m_remote->waitingFor(seconds), m_remote->waitingKind());
        return;
    }
    if (!m_opened) {
        // Waited for, and never there (or never this user's to open).
        const QString why =
            failureKind(m_openError) == u"missing"
                ? QStringLiteral("%1: no such port appeared within %2 s (%3)")
                      .arg(port, seconds, QString::fromLocal8Bit(std::strerror(m_openError)))
                : describeFailure(m_portName, QStringLiteral("could not open it"), m_openError) +
                      QStringLiteral("; waited %1 s").arg(seconds);
        finish(Status::Failed, why, failureKind(m_openError));
        return;
    }
    if (const QString held = m_port->sendingHeld(); !held.isEmpty()) {
        finish(Status::Failed, QStringLiteral("%1: %2 within %3 s").arg(port, held, seconds),
               QStringLiteral("failed"));
        return;
    }
    QString lead =
        m_write ? QStringLiteral("%1: the device did not confirm within %2 s").arg(port, seconds)
                : QStringLiteral("%1: the device did not answer within %2 s").arg(port, seconds);
    // What the port knows of a far end that speaks otherwise comes first: it is the likelier
    // cause of all the rest.
    if (const QString hint = m_port->hint(); !hint.isEmpty())
        lead += QStringLiteral(" (%1)").arg(hint);
    if (m_outcome.reports > 0) {
        finish(Status::NoAnswer, lead, QStringLiteral("refused")); // what it kept is shown
        return;
    }
    // What reached the splitters is the device's: the line's echo of what was sent does not.
    const std::uint64_t fromDevice = m_link->ratePackets().bytesFed() - m_fedBefore;
    if (fromDevice == 0 && receivedBytes() > 0 && m_link->lineEchoes()) {
        finish(Status::NoAnswer,
               QStringLiteral("%1: the line echoes what is sent and no device answered "
                              "within %2 s")
                   .arg(port, seconds),
               QStringLiteral("echo"));
        return;
    }
    if (fromDevice == 0 && receivedBytes() == 0) {
        finish(Status::NoAnswer,
               lead + QStringLiteral("; no byte came back: is the device powered, connected to "
                                     "this port, and TX and RX not swapped?"),
               QStringLiteral("silent"));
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
        finish(Status::NoAnswer, lead + QStringLiteral("; ") + half, QStringLiteral("partial"));
        return;
    }
    // Echoed bytes left aside, what came is the device's, or the line's noise.
    const std::uint64_t count = fromDevice > 0 ? fromDevice : receivedBytes();
    finish(Status::NoAnswer,
           lead + QStringLiteral("; %1 %2 back but no report: is this the device, and does it "
                                 "speak at 19200 bit/s?")
                      .arg(count)
                      .arg(count == 1 ? QStringLiteral("byte came") : QStringLiteral("bytes came")),
           QStringLiteral("noise"));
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
    m_timer->start(m_timeout);
    if (borrowed())
        onOpened(); // open already, and kept open for the next device
    else
        tryOpen();
}

void DeviceSession::tryOpen()
{
    if (m_finished || m_opened)
        return;
    try {
        m_port->open();
    } catch (const PortError& error) {
        const QString kind = failureKind(error.errorNumber());
        // Not there yet, or there before the system has given it its group: what --wait is for.
        if (m_waitForPort && (kind == u"missing" || kind == u"permission")) {
            m_openError = error.errorNumber();
            watchForPort();
            if (!m_poll->isActive())
                m_poll->start(kPollPeriod);
            return;
        }
        finish(Status::Failed,
               describeFailure(m_portName, QStringLiteral("could not open it"), error.errorNumber(),
                               error.detail()),
               kind);
        return;
    }
    if (!m_remote)
        onOpened(); // a server's port is open once it says the line is set
}

void DeviceSession::onOpened()
{
    if (m_finished || m_opened)
        return;
    m_opened = true;
    m_watcher.reset();
    m_poll->stop();
    // The limit is the command's: the time waited for the port is part of it.
    m_confirmation.start(m_startedAt);
    // Until the line has proven whether it echoes, a report of the frame's own bytes may be
    // its echo and waits; one ask first proves the line, so that the report that confirms is
    // taken as it comes.
    if (m_write && m_link->line() == EchoFilter::Line::Unknown) {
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
    m_confirmation.frameSent(m_link->streamPosition(), m_time.now());
}

void DeviceSession::watchForPort()
{
    if (!m_watcher) {
        m_watcher = std::make_unique<PortWatcher>(m_portName);
        connect(m_watcher.get(), &PortWatcher::changed, this, &DeviceSession::tryOpen);
        connect(m_watcher.get(), &PortWatcher::watchingByTimer, this, &DeviceSession::notice);
    }
    m_watcher->watch();
}

void DeviceSession::ask()
{
    const auto now = m_time.now();
    send(kReadRequest);
    m_confirmation.asked(now, m_link->streamPosition());
    m_poll->start(m_confirmation.nextAsk(now));
}

void DeviceSession::poll()
{
    if (!m_opened) {
        emit waiting(); // still waiting for the port
        m_poll->start(kPollPeriod);
        if (m_remote && !m_remote->opening())
            tryOpen(); // the server, again
        return;
    }
    // Whatever the device said before this ask is older than it, however late this program
    // gets to it; it may also decide the write, or send the frame again and ask itself.
    m_port->takeWaiting();
    if (m_finished || m_poll->isActive())
        return;
    // No answer to the first ask: the frame goes all the same, and nothing confirms it
    // before the line has proven itself.
    if (m_frameDue)
        sendFrame();
    const auto now = m_time.now();
    if (m_confirmation.tick(wanted(), now) == WriteConfirmation::OnTick::TimedOut)
        return; // the deadline's own timer ends it, with its message
    // Once a second, as it waits; not for the quick asks right after a frame.
    if (m_confirmation.nextAsk(now) == kPollPeriod)
        emit waiting();
    ask();
}

void DeviceSession::send(std::string_view bytes)
{
    if (m_finished)
        return;
    try {
        m_port->writeText(bytes);
        m_sentBytes += bytes.size();
    } catch (const PortError& error) {
        finish(Status::Failed,
               describeFailure(m_portName,
                               error.deviceLost() ? QStringLiteral("the device went away")
                                                  : QStringLiteral("sending failed"),
                               error.errorNumber()),
               error.deviceLost() ? QStringLiteral("lost") : QStringLiteral("failed"));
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
        // What it had, and the line is proven: now the frame, and the ask behind it.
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
        // The same frame, in answer to this report: whatever the device sent after it counts,
        // as if the frame had gone out right behind it, so that the outcome does not depend on
        // how the bytes happened to be cut into chunks.
        m_confirmation.frameSent(report.offset + kFrameSize, m_time.now());
        ask();
        return;
    case WriteConfirmation::OnReport::Noted:
        return;
    }
}

void DeviceSession::finish(Status status, QString error, QString kind)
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
    m_watcher.reset();
    // A frame the far end still holds back is not sent later, to whatever device is there
    // then; a port kept open for the next device asks again itself.
    m_port->dropHeld();
    if (!borrowed() && m_port->connected()) {
        try {
            m_port->close();
        } catch (const PortError&) {
            // The result stands; the port is released when the session goes.
        }
    }
    emit done();
}

} // namespace brenhollow::cli
