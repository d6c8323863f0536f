#include "serial_com_port.h"

#include "error_numbers.h"
#include "line_settings.h"
#include "port_error.h"
#include "port_lock.h"
#include "termination_signals.h"
#include "user_texts.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#endif

namespace brenhollow {
namespace {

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

#ifdef Q_OS_UNIX
// Why the line was lost, asked of the descriptor itself: by the time Qt reports a failed read
// its own calls have overwritten errno, and the read of a hung-up terminal fails with no errno
// at all (it reads end of file, where a write gets EIO).
int lossErrorNumber(int fd)
{
    char byte = 0;
    if (::read(fd, &byte, 1) < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    return EIO;
}
#endif

[[noreturn]] void fail(QLatin1String what, int errorNumber,
                       PortError::Kind kind = PortError::Kind::Failed)
{
    throw PortError(texts::withErrorCode(what, errorNumber), errorNumber, kind);
}

[[noreturn]] void failBusy(const QString& why = {})
{
    throw PortError(texts::withErrorCode(texts::kUnableToOpen, EBUSY), EBUSY,
                    PortError::Kind::Failed, why);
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
}

SerialComPort::~SerialComPort()
{
    // Destruction must not throw; a port that cannot be purged is closed all the same.
    if (m_serial.isOpen()) {
#ifdef Q_OS_UNIX
        ::tcflush(static_cast<int>(m_serial.handle()), TCIOFLUSH);
#else
        m_serial.clear();
#endif
        shut();
    }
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
    const QString device = port_lock::devicePath(port_lock::systemLocation(m_portName));
    // Before anything looks at it: a FIFO would block an open, /dev/null is held by everyone.
    if (const auto what = port_lock::notATerminal(device))
        throw PortError(texts::withErrorCode(texts::kUnableToOpen, ENOTTY), ENOTTY,
                        PortError::Kind::Failed, *what);
    m_serial.setPortName(device);
    // Before Qt reads the lock path itself: it would block on a FIFO there, and would replace
    // a live lock that is not in its own format.
    if (const auto why = port_lock::heldElsewhere(m_serial.portName(), device))
        failBusy(*why);
    // Exclusive as a device must be: any other process with the device open holds it, with a
    // lock or without, in exclusive mode or not (root's open would pass that), and that is
    // told without opening it, as an extra open and close pulses the modem lines.
    if (const auto holder = port_lock::deviceHolder(device))
        failBusy(port_lock::holderText(*holder));
    // The look was cut short: it proves nothing, and the program is ending.
    if (terminationRequested() != 0)
        fail(texts::kUnableToOpen, EINTR);
#ifdef Q_OS_UNIX
    // A missing port and missing rights are told by the system call that finds them, before
    // anything is opened: Qt's open reports its own kind of error, not the system's number.
    const QByteArray path = QFile::encodeName(device);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        fail(texts::kUnableToOpen, errno);
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0)
        fail(texts::kUnableToOpen, errno);
#endif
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
#ifdef Q_OS_UNIX
    m_room = std::make_unique<QSocketNotifier>(m_serial.handle(), QSocketNotifier::Write);
    m_room->setEnabled(false);
    connect(m_room.get(), &QSocketNotifier::activated, this, &SerialComPort::onRoom);
#endif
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
#ifdef Q_OS_UNIX
    // Our own purge, so that its error number is the system call's own.
    if (::tcflush(static_cast<int>(m_serial.handle()), TCIOFLUSH) != 0) {
        const int number = errno;
        if (isDeviceGone(number)) {
            shut(); // an open port would only spin on it
            fail(texts::kPurgeFailed, number, PortError::Kind::DeviceLost);
        }
        fail(texts::kPurgeFailed, number);
    }
    m_outgoing.clear();
    m_serial.readAll(); // what Qt had read: the purge's input side
#else
    if (!m_serial.clear())
        failFromQt(texts::kPurgeFailed);
#endif
    shut();
}

void SerialComPort::shut() noexcept
{
    if (!m_serial.isOpen())
        return;
#ifdef Q_OS_UNIX
    m_room.reset();
    m_outgoing.clear();
    // Qt closes the device before it removes its lock file. In between, the system may give a
    // pseudo-terminal's number to a new one, which another program then finds locked by us:
    // the device stays open here until the lock is gone.
    const int keep = ::fcntl(static_cast<int>(m_serial.handle()), F_DUPFD_CLOEXEC, 0);
    m_serial.close();
    if (keep >= 0)
        ::close(keep);
#else
    m_serial.close();
#endif
}

void SerialComPort::sendText(std::string_view bytes)
{
    if (!m_serial.isOpen())
        fail(texts::kWriteFailed, EBADF);
#ifdef Q_OS_UNIX
    // Written here, not by Qt: the error number is then the failing write's own, and a write
    // never waits inside Qt, which reads as it waits.
    m_outgoing.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (m_writeMode == WriteMode::Queued) {
        sendWhatFits();
        m_room->setEnabled(!m_outgoing.isEmpty());
        return;
    }

    const QScopedValueRollback busy(m_busy, m_busy + 1);
    const auto delivered = qScopeGuard([this] { scheduleDelivery(); });
    const QDeadlineTimer deadline(line::writeTimeLimit(bytes.size()));
    for (;;) {
        sendWhatFits();
        if (m_outgoing.isEmpty() || deadline.hasExpired())
            break;
        pollfd room{static_cast<int>(m_serial.handle()), POLLOUT, 0};
        const auto wait = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        if (::poll(&room, 1, wait) < 0 && errno != EINTR)
            failWrite(errno);
    }
    if (m_outgoing.isEmpty()) {
        waitForDriverQueue(deadline);
        return;
    }
    // Cut short by the time limit, the rest goes out whole, in order, once the line takes it:
    // dropping it could leave the device half a frame.
    m_room->setEnabled(true);
#else
    if (m_serial.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        failWrite(systemErrorNumber(0, m_serial.error()));
    if (m_writeMode == WriteMode::Queued)
        return;
    const QScopedValueRollback busy(m_busy, m_busy + 1);
    const auto delivered = qScopeGuard([this] { scheduleDelivery(); });
    const QDeadlineTimer deadline(line::writeTimeLimit(bytes.size()));
    while (m_serial.bytesToWrite() > 0 && !deadline.hasExpired()) {
        const auto wait = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        if (!m_serial.waitForBytesWritten(wait) && m_serial.error() != QSerialPort::NoError &&
            m_serial.error() != QSerialPort::TimeoutError)
            failFromQt(texts::kWriteFailed);
    }
    m_serial.clearError();
#endif
}

#ifndef Q_OS_UNIX
void SerialComPort::failFromQt(QLatin1String what)
{
    const auto error = m_serial.error();
    m_serial.clearError();
    if (isFatalPortError(error)) {
        shut();
        fail(what, systemErrorNumber(0, error), PortError::Kind::DeviceLost);
    }
    fail(what, systemErrorNumber(0, error));
}
#endif

#ifdef Q_OS_UNIX
void SerialComPort::sendWhatFits()
{
    const int fd = static_cast<int>(m_serial.handle());
    while (!m_outgoing.isEmpty()) {
        const ssize_t sent =
            ::write(fd, m_outgoing.constData(), static_cast<std::size_t>(m_outgoing.size()));
        if (sent > 0) {
            m_outgoing.remove(0, static_cast<qsizetype>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // no room: the deadline or the notifier decides
        failWrite(sent < 0 ? errno : EIO);
    }
}

void SerialComPort::onRoom()
{
    try {
        sendWhatFits();
    } catch (const PortError& error) {
        // Nobody waits on these bytes any more: the failure is the port's, reported once.
        shut();
        emit lost(error.text(), error.errorNumber());
        return;
    }
    if (m_room && m_outgoing.isEmpty())
        m_room->setEnabled(false);
}
#endif

void SerialComPort::waitForDriverQueue(const QDeadlineTimer& deadline)
{
    while (driverOutputQueue(m_serial.handle()) > 0 && !deadline.hasExpired())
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

void SerialComPort::takeWaiting()
{
    if (!m_serial.isOpen() || m_busy > 0)
        return;
    // Qt reads the descriptor only when the event loop gets to its notifier; a decision on
    // what has come back must see all that the system already holds.
    m_serial.waitForReadyRead(0);
    if (m_serial.error() == QSerialPort::TimeoutError)
        m_serial.clearError();
    deliverPending();
}

bool SerialComPort::deliverNow(const std::function<void()>& work)
{
    if (m_busy > 0)
        return false;
    {
        const QScopedValueRollback busy(m_busy, m_busy + 1);
        work();
    }
    scheduleDelivery(); // what came meanwhile
    return true;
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
    if (!isFatalPortError(error) || !m_serial.isOpen())
        return;
    [[maybe_unused]] const int savedErrno = errno;
    // Qt would otherwise report the hang-up again and again at full CPU.
    m_serial.clearError();
#ifdef Q_OS_UNIX
    const int number = lossErrorNumber(static_cast<int>(m_serial.handle()));
#else
    const int number = systemErrorNumber(savedErrno, error);
#endif
    shut();
    emit lost(texts::withErrorCode(texts::kPortLost, number), number);
}

} // namespace brenhollow
