#include "error_numbers.h"
#include "line_settings.h"
#include "port_failures.h"
#include "port_watcher.h"
#include "serial_com_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The port on a POSIX terminal device: writes, purges and the lost line's number are the
// system calls' own, not Qt's.
namespace brenhollow {

using port_failures::fail;
using port_failures::failBusy;

struct SerialComPort::Native
{
    /// Writes what the descriptor takes now; throws PortError on a failure.
    void sendWhatFits(SerialComPort& port);
    void onRoom(SerialComPort& port);

    // Bytes a write has not got onto the line yet, and the notifier that sends them on.
    QByteArray outgoing;
    std::unique_ptr<QSocketNotifier> room;
};

QString SerialComPort::defaultPortName()
{
    return QStringLiteral("ttyS0");
}

std::unique_ptr<SerialComPort::Native, SerialComPort::NativeDeleter> SerialComPort::newNative()
{
    return std::unique_ptr<Native, NativeDeleter>(new Native);
}

void SerialComPort::NativeDeleter::operator()(Native* native) const noexcept
{
    delete native;
}

SerialComPort::~SerialComPort()
{
    // Destruction must not throw; a port that cannot be purged is closed all the same.
    if (m_serial.isOpen()) {
        ::tcflush(static_cast<int>(m_serial.handle()), TCIOFLUSH);
        shut();
    }
}

void SerialComPort::checkBeforeOpen(const QString& device)
{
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
}

void SerialComPort::setUpOpened()
{
    // Programs that lock the open device itself and write no lock file (terminal programs do)
    // are kept out by this, and keep us out in turn.
    if (::flock(static_cast<int>(m_serial.handle()), LOCK_EX | LOCK_NB) != 0) {
        m_serial.close();
        m_serial.clearError();
        failBusy();
    }
    m_native->room = std::make_unique<QSocketNotifier>(m_serial.handle(), QSocketNotifier::Write);
    m_native->room->setEnabled(false);
    connect(m_native->room.get(), &QSocketNotifier::activated, this,
            [this] { m_native->onRoom(*this); });
}

int SerialComPort::lossErrorNumber(int, QSerialPort::SerialPortError)
{
    // Asked of the descriptor itself: by the time Qt reports a failed read its own calls have
    // overwritten errno, and the read of a hung-up terminal fails with no errno at all (it
    // reads end of file, where a write gets EIO).
    char byte = 0;
    if (::read(static_cast<int>(m_serial.handle()), &byte, 1) < 0 && errno != EAGAIN &&
        errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    return EIO;
}

int SerialComPort::driverOutputQueue() const
{
#ifdef TIOCOUTQ
    int queued = 0;
    if (::ioctl(static_cast<int>(m_serial.handle()), TIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return 0;
}

void SerialComPort::close()
{
    if (!m_serial.isOpen())
        return;
    // Our own purge, so that its error number is the system call's own.
    if (::tcflush(static_cast<int>(m_serial.handle()), TCIOFLUSH) != 0) {
        const int number = errno;
        if (isDeviceGone(number)) {
            shut(); // an open port would only spin on it
            fail(texts::kPurgeFailed, number, PortError::Kind::DeviceLost);
        }
        fail(texts::kPurgeFailed, number);
    }
    m_native->outgoing.clear();
    m_serial.readAll(); // what Qt had read: the purge's input side
    shut();
}

void SerialComPort::shut() noexcept
{
    if (!m_serial.isOpen())
        return;
    m_native->room.reset();
    m_native->outgoing.clear();
    // Qt closes the device before it removes its lock file. In between, the system may give a
    // pseudo-terminal's number to a new one, which another program then finds locked by us:
    // the device stays open here until the lock is gone.
    const int keep = ::fcntl(static_cast<int>(m_serial.handle()), F_DUPFD_CLOEXEC, 0);
    m_serial.close();
    if (keep >= 0)
        ::close(keep);
    emit closed();
}

void SerialComPort::sendText(std::string_view bytes)
{
    if (!m_serial.isOpen())
        fail(texts::kWriteFailed, EBADF);
    // Written here, not by Qt: the error number is then the failing write's own, and a write
    // never waits inside Qt, which reads as it waits.
    Native& native = *m_native;
    native.outgoing.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (m_writeMode == WriteMode::Queued) {
        native.sendWhatFits(*this);
        native.room->setEnabled(!native.outgoing.isEmpty());
        return;
    }

    const auto held = m_gate.hold();
    const auto delivered = qScopeGuard([this] { m_gate.schedule(); });
    const QDeadlineTimer deadline(line::writeTimeLimit(bytes.size()));
    for (;;) {
        native.sendWhatFits(*this);
        if (native.outgoing.isEmpty() || deadline.hasExpired())
            break;
        pollfd room{static_cast<int>(m_serial.handle()), POLLOUT, 0};
        const auto wait = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        if (::poll(&room, 1, wait) < 0 && errno != EINTR)
            failWrite(errno);
    }
    if (native.outgoing.isEmpty()) {
        waitForDriverQueue(deadline);
        return;
    }
    // Cut short by the time limit, the rest goes out whole, in order, once the line takes it:
    // dropping it could leave the device half a frame.
    native.room->setEnabled(true);
}

void SerialComPort::Native::sendWhatFits(SerialComPort& port)
{
    const int fd = static_cast<int>(port.m_serial.handle());
    while (!outgoing.isEmpty()) {
        const ssize_t sent =
            ::write(fd, outgoing.constData(), static_cast<std::size_t>(outgoing.size()));
        if (sent > 0) {
            outgoing.remove(0, static_cast<qsizetype>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // no room: the deadline or the notifier decides
        port.failWrite(sent < 0 ? errno : EIO);
    }
}

void SerialComPort::Native::onRoom(SerialComPort& port)
{
    try {
        sendWhatFits(port);
    } catch (const PortError& error) {
        // Nobody waits on these bytes any more: the failure is the port's, reported once.
        port.shut();
        emit port.lost(error.text(), error.errorNumber());
        return;
    }
    if (room && outgoing.isEmpty())
        room->setEnabled(false);
}

} // namespace brenhollow
