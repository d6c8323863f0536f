#include "serial_com_port.h"

#include "error_numbers.h"
#include "line_settings.h"
#include "port_error.h"
#include "port_lock.h"
#include "user_texts.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace brenhollow {
namespace {

// Every port of the process, for closeAllOpen(); only touched on the GUI thread.
std::vector<SerialComPort*>& allPorts()
{
    static std::vector<SerialComPort*> ports;
    return ports;
}

// Bytes the driver holds but has not put on the line yet; 0 where that cannot be asked.
int driverOutputQueue([[maybe_unused]] qintptr handle)
{
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    if (::ioctl(static_cast<int>(handle), TIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return 0;
}

// Programs that lock the open device itself and write no lock file (terminal programs do)
// are kept out by this, and keep us out in turn.
bool lockDevice([[maybe_unused]] qintptr handle)
{
#ifdef Q_OS_UNIX
    return ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0;
#else
    return true;
#endif
}

[[noreturn]] void fail(QLatin1String what, int errorNumber,
                       PortError::Kind kind = PortError::Kind::Failed)
{
    throw PortError(texts::withErrorCode(what, errorNumber), errorNumber, kind);
}

[[noreturn]] void failBusy()
{
    fail(texts::kUnableToOpen, EBUSY);
}

} // namespace

QString SerialComPort::defaultPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyS0");
#endif
}

SerialComPort::SerialComPort(QObject* parent) : ComPort(parent), m_portName(defaultPortName())
{
    m_serial.setBaudRate(line::kBitRate);
    m_serial.setDataBits(line::kDataBits);
    m_serial.setParity(line::kParity);
    m_serial.setStopBits(line::kStopBits);
    m_serial.setFlowControl(line::kFlowControl);
    m_serial.setReadBufferSize(line::kInputQueueBytes);
    connect(&m_serial, &QSerialPort::readyRead, this, &SerialComPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &SerialComPort::onError);
    allPorts().push_back(this);
}

SerialComPort::~SerialComPort()
{
    std::erase(allPorts(), this);
    // Destruction must not throw; a port that cannot be purged is closed all the same.
    if (m_serial.isOpen()) {
        m_serial.clear();
        m_serial.close();
    }
}

void SerialComPort::closeAllOpen() noexcept
{
    for (SerialComPort* port : allPorts())
        port->m_serial.close();
}

void SerialComPort::open()
{
    if (m_serial.isOpen())
        return;
    m_serial.setPortName(m_portName);
    // Before Qt reads the lock path itself: it would block on a FIFO there, and would replace
    // a live lock that is not in its own format.
    if (port_lock::heldElsewhere(m_serial.portName()))
        failBusy();
    errno = 0;
    if (!m_serial.open(QIODevice::ReadWrite)) {
        const int savedErrno = errno;
        const auto error = m_serial.error();
        m_serial.clearError();
        fail(texts::kUnableToOpen, openErrorNumber(savedErrno, error));
    }
    if (!lockDevice(m_serial.handle())) {
        m_serial.close();
        m_serial.clearError();
        failBusy();
    }
    // A device without modem lines (a pseudo-terminal, some adapters) refuses this; its lines
    // are then as inactive as they can be.
    m_serial.setDataTerminalReady(false);
    m_serial.setRequestToSend(false);
    m_serial.clearError();
}

void SerialComPort::close()
{
    if (!m_serial.isOpen())
        return;
    bool purged = false;
    {
        // A purge that fails on a vanished device also fires the error signal: the purge's own
        // message stands for it.
        const QScopedValueRollback closing(m_closing, true);
        purged = m_serial.clear();
    }
    if (!purged) {
        const auto error = m_serial.error();
        m_serial.clearError();
        if (isFatalPortError(error)) {
            m_serial.close(); // the device is gone; an open port would only spin on it
            fail(texts::kPurgeFailed, systemErrorNumber(0, error), PortError::Kind::DeviceLost);
        }
        fail(texts::kPurgeFailed, systemErrorNumber(0, error));
    }
    m_serial.close();
}

void SerialComPort::writeText(std::string_view bytes)
{
    if (!m_serial.isOpen())
        fail(texts::kWriteFailed, EBADF);
    if (m_writeMode == WriteMode::Queued) {
        // Qt writes when the descriptor has room; a failure then comes as a lost device.
        errno = 0;
        if (m_serial.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
            failWrite(m_serial.error(), errno);
        return;
    }

    const QScopedValueRollback busy(m_busy, m_busy + 1);
    m_writing = true;
    m_errorDuringWrite = QSerialPort::NoError;
    const auto writing = qScopeGuard([this] {
        m_writing = false;
        scheduleDelivery();
    });

    const QDeadlineTimer deadline(line::writeTimeLimit(bytes.size()));
    errno = 0;
    if (m_serial.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        failWrite(m_serial.error(), errno);
    while (m_serial.bytesToWrite() > 0 && !deadline.hasExpired()) {
        errno = 0;
        const bool progressed = pushOut(deadline);
        if (m_errorDuringWrite != QSerialPort::NoError)
            failWrite(m_errorDuringWrite, m_errnoDuringWrite);
        if (!progressed && m_serial.error() == QSerialPort::WriteError)
            failWrite(QSerialPort::WriteError, errno);
        if (!m_serial.isOpen())
            failWrite(QSerialPort::ResourceError, EIO);
    }
    if (m_errorDuringWrite != QSerialPort::NoError) // struck as the last bytes went out
        failWrite(m_errorDuringWrite, m_errnoDuringWrite);
    if (m_serial.bytesToWrite() == 0)
        waitForDriverQueue(deadline);
    // Cut short by the time limit, the rest stays queued and goes out whole, in order, once the
    // line takes it: dropping it could leave the device half a frame.
    m_serial.clearError();
}

bool SerialComPort::pushOut(const QDeadlineTimer& deadline)
{
    const auto wait = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
#ifdef Q_OS_UNIX
    // Qt's own wait reads as well, and returns at once without writing while the input queue
    // is full; waiting for room alone keeps a write going whatever comes in.
    pollfd room{static_cast<int>(m_serial.handle()), POLLOUT, 0};
    if (::poll(&room, 1, wait) <= 0)
        return true; // no room yet: the deadline decides
    return m_serial.flush();
#else
    return m_serial.waitForBytesWritten(wait);
#endif
}

void SerialComPort::waitForDriverQueue(const QDeadlineTimer& deadline)
{
    while (driverOutputQueue(m_serial.handle()) > 0 && !deadline.hasExpired())
        QThread::msleep(1);
}

void SerialComPort::failWrite(QSerialPort::SerialPortError error, int savedErrno)
{
    const int number = systemErrorNumber(savedErrno, error);
    m_serial.clearError();
    if (isFatalPortError(error)) {
        if (m_serial.isOpen())
            m_serial.close(); // gone: the lost path takes it from here
        fail(texts::kWriteFailed, number, PortError::Kind::DeviceLost);
    }
    fail(texts::kWriteFailed, number);
}

void SerialComPort::onReadyRead()
{
    if (m_busy > 0) {
        // QSerialPort does not signal again for these bytes; they go out once we are idle.
        return;
    }
    deliverPending();
}

void SerialComPort::deliverPending()
{
    m_deliveryScheduled = false;
    if (m_busy > 0)
        return;
    const QScopedValueRollback busy(m_busy, m_busy + 1);
    while (m_serial.isOpen() && m_serial.bytesAvailable() > 0) {
        const QByteArray chunk = m_serial.readAll();
        emit received(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    }
}

void SerialComPort::scheduleDelivery()
{
    if (m_deliveryScheduled || !m_serial.isOpen() || m_serial.bytesAvailable() == 0)
        return;
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(this, &SerialComPort::deliverPending, Qt::QueuedConnection);
}

void SerialComPort::onError(QSerialPort::SerialPortError error)
{
    if (!isFatalPortError(error) || !m_serial.isOpen() || m_closing)
        return;
    const int savedErrno = errno;
    if (m_writing) {
        // The write in progress reports it; one message for one failure.
        m_errorDuringWrite = error;
        m_errnoDuringWrite = savedErrno;
        return;
    }
    // Qt would otherwise report the hang-up again and again at full CPU.
    m_serial.clearError();
    m_serial.close();
    const int number = systemErrorNumber(savedErrno, error);
    emit lost(texts::withErrorCode(texts::kPortLost, number), number);
}

} // namespace brenhollow
