#include "serial_com_port.h"

#include "device_names.h"
#include "error_numbers.h"
#include "failure_texts.h"
#include "line_settings.h"
#include "port_claims.h"
#include "port_failures.h"
#include "port_watcher.h"
#include "printable.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <cstring>

// What every system shares; serial_com_port_unix.cpp and _win.cpp hold the rest.
namespace brenhollow {

using port_failures::fail;
using port_failures::failBusy;

SerialComPort::SerialComPort(QObject* parent)
    : ComPort(parent), m_native(newNative()), m_portName(defaultPortName()),
      m_gate(
          this, [this] { deliverPending(); },
          [this] { return m_serial.isOpen() && m_serial.bytesAvailable() > 0; })
{
    m_serial.setBaudRate(line::kBitRate);
    m_serial.setDataBits(line::kDataBits);
    m_serial.setParity(line::kParity);
    m_serial.setStopBits(line::kStopBits);
    m_serial.setFlowControl(line::kFlowControl);
    m_serial.setReadBufferSize(line::kInputQueueBytes);
    connect(&m_serial, &QSerialPort::readyRead, this, &SerialComPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &SerialComPort::onError);
}

void SerialComPort::closeWithoutPurge() noexcept
{
    shut();
}

void SerialComPort::open()
{
    if (m_serial.isOpen())
        return;
    // One name for one device: through a link (/dev/serial/by-id/...) or a bind mount, the
    // lock checks and the lock file Qt takes are those of the device, named as every serial
    // program names them.
    const QString device = device_names::devicePath(device_names::systemLocation(m_portName));
    // Before anything looks at it: a FIFO would block an open, /dev/null is held by everyone.
    if (const auto what = device_names::notATerminal(device))
        throw PortError(texts::withErrorCode(texts::kUnableToOpen, ENOTTY), ENOTTY,
                        PortError::Kind::Failed, *what);
    m_serial.setPortName(device);
    // Before Qt reads the lock path itself: it would block on a FIFO there, and would replace
    // a live lock that is not in its own format.
    if (const auto why = port_claims::heldElsewhere(m_serial.portName(), device))
        failBusy(*why);
    // Exclusive as a device must be: any other process with the device open holds it, with a
    // lock or without, in exclusive mode or not (root's open would pass that), and that is
    // told without opening it, as an extra open and close pulses the modem lines.
    const auto search = port_claims::deviceHolder(device);
    if (search.holder)
        failBusy(port_claims::holderText(*search.holder));
    // The look was cut short: it proves nothing, and the program is ending.
    if (search.interrupted)
        fail(texts::kUnableToOpen, EINTR);
    // A look the machine made too long to finish proves nothing either: a process not looked
    // at may hold the port, and a held port is never opened.
    if (!search.finished)
        throw PortError(texts::withErrorCode(texts::kUnableToOpen, ETIMEDOUT), ETIMEDOUT,
                        PortError::Kind::Failed,
                        QStringLiteral("could not finish looking for the port's holders within "
                                       "%1 s")
                            .arg(port_claims::kMostLook.count()));
    checkBeforeOpen(device);
    errno = 0;
    if (!m_serial.open(QIODevice::ReadWrite)) {
        const int savedErrno = errno;
        const auto error = m_serial.error();
        m_serial.clearError();
        fail(texts::kUnableToOpen, openErrorNumber(savedErrno, error));
    }
    setUpOpened();
    // A device without modem lines (a pseudo-terminal, some adapters) refuses this; its lines
    // are then as inactive as they can be.
    m_serial.setDataTerminalReady(false);
    m_serial.setRequestToSend(false);
    m_serial.clearError();
}

void SerialComPort::waitForDriverQueue(const QDeadlineTimer& deadline)
{
    while (driverOutputQueue() > 0 && !deadline.hasExpired())
        QThread::msleep(1);
}

void SerialComPort::failWrite(int errorNumber)
{
    if (isDeviceGone(errorNumber)) {
        shut(); // gone: the lost path takes it from here
        fail(texts::kWriteFailed, errorNumber, PortError::Kind::DeviceLost);
    }
    fail(texts::kWriteFailed, errorNumber);
}

void SerialComPort::onReadyRead()
{
    // While busy, QSerialPort does not signal again for these bytes; they go out once the port
    // is idle.
    if (!m_gate.busy())
        m_gate.deliver();
}

void SerialComPort::deliverPending()
{
    while (m_serial.isOpen() && m_serial.bytesAvailable() > 0) {
        const QByteArray chunk = m_serial.readAll();
        deliver(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    }
}

void SerialComPort::takeWaiting()
{
    if (!m_serial.isOpen() || m_gate.busy())
        return;
    // Qt reads the descriptor only when the event loop gets to its notifier; a decision on
    // what has come back must see all that the system already holds.
    m_serial.waitForReadyRead(0);
    if (m_serial.error() == QSerialPort::TimeoutError)
        m_serial.clearError();
    m_gate.deliver();
}

void SerialComPort::onError(QSerialPort::SerialPortError error)
{
    if (!isFatalPortError(error) || !m_serial.isOpen())
        return;
    const int savedErrno = errno;
    // Qt would otherwise report the hang-up again and again at full CPU.
    m_serial.clearError();
    const int number = lossErrorNumber(savedErrno, error);
    shut();
    emit lost(texts::withErrorCode(texts::kPortLost, number), number);
}

PortFailure SerialComPort::failure(Stage stage, const QString&, int errorNumber,
                                   const QString& detail) const
{
    switch (stage) {
    case Stage::Opening: {
        const FailureKind kind = failureKindOf(errorNumber);
        // Not there yet, or there before the system has given it its group.
        const bool mayCome = kind == FailureKind::Missing || kind == FailureKind::Permission;
        return {
            kind, errorNumber,
            describeFailure(m_portName, QStringLiteral("could not open it"), errorNumber, detail),
            mayCome ? Retry::WhenChanged : Retry::Never};
    }
    case Stage::Sending:
        return {FailureKind::Failed, errorNumber,
                describeFailure(m_portName, QStringLiteral("sending failed"), errorNumber),
                Retry::Never};
    case Stage::Lost:
        break;
    }
    return {FailureKind::Lost, errorNumber,
            describeFailure(m_portName, QStringLiteral("the device went away"), errorNumber),
            Retry::WhenChanged};
}

PortFailure SerialComPort::notOpenedWithin(const QString& seconds, const PortFailure* last) const
{
    if (last && last->kind == FailureKind::Missing)
        return {FailureKind::Missing, last->errorNumber,
                QStringLiteral("%1: no such port appeared within %2 s (%3)")
                    .arg(shownName(m_portName), seconds,
                         QString::fromLocal8Bit(std::strerror(last->errorNumber))),
                Retry::Never};
    return ComPort::notOpenedWithin(seconds, last);
}

void SerialComPort::setPort(const QString& name)
{
    m_portName = name;
    m_watcher.reset(); // it watched the other name's paths
}

void SerialComPort::watchForChange()
{
    if (!m_watcher) {
        m_watcher = std::make_unique<PortWatcher>(m_portName);
        connect(m_watcher.get(), &PortWatcher::changed, this, &ComPort::mayBeThere);
        connect(m_watcher.get(), &PortWatcher::watchingByTimer, this, &ComPort::notice);
    }
    m_watcher->watch();
}

void SerialComPort::stopWatching()
{
    if (m_watcher)
        m_watcher->stop();
}

} // namespace brenhollow
