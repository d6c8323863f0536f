#include "linked_port.h"

#include <algorithm>
#include <utility>

namespace brenhollow::cli {

LinkedPort::LinkedPort(std::unique_ptr<ComPort> port, Rules rules, DeviceLink::Handlers handlers,
                       TimeSource& time, QObject* parent)
    : QObject(parent), m_port(std::move(port)), m_rules(rules), m_handlers(std::move(handlers)),
      m_time(time), m_retry(time.makeTimer(TimeSource::Kind::SingleShot)),
      m_limit(time.makeTimer(TimeSource::Kind::PreciseSingleShot))
{
    qRegisterMetaType<PortFailure>();
    connect(m_port.get(), &ComPort::ready, this, &LinkedPort::onReady);
    // Queued, as the loss is: a failure may come inside the port's own handling, or inside the
    // call that began the open.
    connect(m_port.get(), &ComPort::openFailed, this, &LinkedPort::onOpenFailed,
            Qt::QueuedConnection);
    connect(m_port.get(), &ComPort::lost, this, &LinkedPort::onLost, Qt::QueuedConnection);
    connect(m_port.get(), &ComPort::mayBeThere, this, [this] {
        if (m_state == State::Waiting)
            tryOpen();
    });
    connect(m_port.get(), &ComPort::notice, this, &LinkedPort::notice);
    connect(m_retry.get(), &Timer::timeout, this, &LinkedPort::tryOpen);
    connect(m_limit.get(), &Timer::timeout, this, &LinkedPort::onOpenLimit);
}

LinkedPort::~LinkedPort()
{
    m_link.reset();
    if (m_port->connected() || m_port->opening()) {
        try {
            m_port->close();
        } catch (const PortError&) {
            // released as the port goes
        }
    }
}

DeviceLink::Handlers LinkedPort::exchangeHandlers(DeviceLink::Handlers handlers)
{
    if (m_link)
        m_link->exchangeHandlers(handlers);
    return std::exchange(m_handlers, std::move(handlers));
}

void LinkedPort::open()
{
    if (m_state != State::Closed)
        return;
    m_state = State::Waiting;
    m_afterLoss.reset();
    m_last.reset();
    tryOpen();
}

void LinkedPort::tryOpen()
{
    if (m_state != State::Waiting)
        return;
    m_retry->stop();
    m_state = State::Opening;
    // Watched before the try: a port that appears right after it is still heard of.
    if (m_rules.waits)
        m_port->watchForChange();
    m_port->startOpening();
    if (m_state == State::Opening && m_rules.openLimit && m_port->opening())
        m_limit->start(*m_rules.openLimit);
}

void LinkedPort::onReady()
{
    if (m_state != State::Opening)
        return;
    m_limit->stop();
    m_retry->stop();
    m_port->stopWatching();
    m_state = State::Open;
    m_afterLoss.reset();
    m_last.reset();
    m_openedAt = m_time.now();
    m_link = std::make_unique<DeviceLink>(*m_port, m_handlers);
    emit opened();
}

void LinkedPort::onOpenFailed(const PortFailure& failure)
{
    if (m_state != State::Opening)
        return;
    m_limit->stop();
    m_last = failure;
    Retry retry = failure.retry;
    // A device file that just went may fail otherwise until the system has removed it.
    if (retry == Retry::Never && m_rules.waitsOutAfterLoss && m_afterLoss == Retry::WhenChanged &&
        failure.kind != FailureKind::Busy)
        retry = Retry::WhenChanged;
    if (!m_rules.waits || retry == Retry::Never) {
        m_state = State::Closed;
        m_port->stopWatching();
        emit failed(failure);
        return;
    }
    m_state = State::Waiting;
    if (retry == Retry::WhenChanged) {
        emit waiting(failure);
        return;
    }
    const auto wait = nextRetry();
    emit retrying(failure, wait);
    if (m_state == State::Waiting)
        m_retry->start(wait);
}

std::chrono::milliseconds LinkedPort::nextRetry()
{
    ++m_failuresInARow;
    // A server that drops each connection as it is made would otherwise be connected to
    // many times a second.
    const int doublings = std::min(m_failuresInARow - 1, 16);
    return std::min(m_rules.mostRetry, m_rules.firstRetry * (1 << doublings));
}

void LinkedPort::onLost(const QString& message, int errorNumber)
{
    if (m_state != State::Open)
        return;
    m_state = State::Lost;
    emit lost(m_port->failure(ComPort::Stage::Lost, message, errorNumber));
}

void LinkedPort::drop(const PortFailure& failure)
{
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            if (m_state != State::Open)
                return;
            try {
                m_port->close();
            } catch (const PortError&) {
                // gone all the same
            }
            m_state = State::Lost;
            emit lost(failure);
        },
        Qt::QueuedConnection);
}

std::chrono::milliseconds LinkedPort::reopen(const PortFailure& lost)
{
    if (m_state != State::Lost)
        return {};
    dropLink();
    m_afterLoss = lost.retry;
    m_state = State::Waiting;
    std::chrono::milliseconds wait{};
    switch (lost.retry) {
    case Retry::Never:
    case Retry::WhenChanged:
        tryOpen();
        return {};
    case Retry::Soon:
        wait = nextRetry();
        break;
    case Retry::Later: {
        // Taking the port back at once would take it from whoever took it (a server that lets
        // the newest client in), and two programs would take it from each other for ever.
        if (m_time.now() - m_openedAt >= kDropsForgotten)
            m_drops = 0;
        const int doublings = std::min(m_drops, 4);
        ++m_drops;
        wait = std::min(kMostDropWait, kFirstDropWait * (1 << doublings));
        break;
    }
    }
    m_retry->start(wait);
    return wait;
}

void LinkedPort::close()
{
    m_retry->stop();
    m_limit->stop();
    m_port->stopWatching();
    m_state = State::Closed;
    if (m_port->connected() || m_port->opening()) {
        try {
            m_port->close();
        } catch (const PortError&) {
            // released as the port goes
        }
    }
    dropLink();
}

void LinkedPort::dropLink()
{
    if (!m_link)
        return;
    m_link->exchangeHandlers({});
    // Later: this may run inside the link's own handlers.
    m_link.release()->deleteLater();
}

void LinkedPort::onOpenLimit()
{
    if (m_state != State::Opening || !m_port->opening() || !m_rules.openLimit)
        return;
    PortFailure failure = notOpenedWithin(*m_rules.openLimit);
    if (!m_rules.waits) {
        close();
        emit failed(failure);
        return;
    }
    // The try is given up, not the port: a server whose name has no answer yet, or that took
    // the connection and never set the line, may do so at the next try, as one that refused.
    try {
        m_port->close();
    } catch (const PortError&) {
        // the next try opens it anew
    }
    failure.retry = Retry::Soon;
    m_last = failure;
    m_state = State::Waiting;
    const auto wait = nextRetry();
    emit retrying(failure, wait);
    if (m_state == State::Waiting)
        m_retry->start(wait);
}

PortFailure LinkedPort::notOpenedWithin(std::chrono::milliseconds limit) const
{
    return m_port->notOpenedWithin(QString::number(static_cast<double>(limit.count()) / 1000.0),
                                   m_last ? &*m_last : nullptr);
}

} // namespace brenhollow::cli
