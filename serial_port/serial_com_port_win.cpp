/*
 * Runs the port through QSerialPort alone: sendText() hands bytes to Qt's buffer and, unless the
 * mode is queued, waits for them up to a time limit. A failed purge or wait ends in failFromQt(),
 * which closes the port first if its device is gone. close(), the destructor and failFromQt()
 * close the device through shut(), which emits closed().
 */
#include "error_numbers.h"
#include "line_settings.h"
#include "port_failures.h"
#include "port_watcher.h"
#include "serial_com_port.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <algorithm>

// The port on Windows: Qt's own writes and purges, its errors mapped to the system's numbers.
namespace brenhollow {

using port_failures::fail;

struct SerialComPort::Native
{
    /// Throws what Qt's error says @p what met, closing a port whose device is gone.
    [[noreturn]] static void failFromQt(SerialComPort& port, QLatin1String what);
};

QString SerialComPort::defaultPortName()
{
    return QStringLiteral("COM1");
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
        m_serial.clear();
        shut();
    }
}

void SerialComPort::checkBeforeOpen(const QString&) {}

void SerialComPort::setUpOpened() {}

int SerialComPort::lossErrorNumber(int savedErrno, QSerialPort::SerialPortError error)
{
    return systemErrorNumber(savedErrno, error);
}

int SerialComPort::driverOutputQueue() const
{
    return 0;
}

void SerialComPort::close()
{
    if (!m_serial.isOpen())
        return;
    // A failed purge throws before shut() below is reached, so after a non-fatal error the port
    // stays open.
    if (!m_serial.clear())
        Native::failFromQt(*this, texts::kPurgeFailed);
    shut();
}

void SerialComPort::shut() noexcept
{
    if (!m_serial.isOpen())
        return;
    m_serial.close();
    emit closed();
}

void SerialComPort::sendText(std::string_view bytes)
{
    if (!m_serial.isOpen())
        fail(texts::kWriteFailed, EBADF);
    if (m_serial.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        failWrite(systemErrorNumber(0, m_serial.error()));
    if (m_writeMode == WriteMode::Queued)
        return;
    // Waiting inside Qt also reads, so the gate is held meanwhile. The guard declared after it
    // runs first on every exit, exceptions included, and only queues a delivery, which runs once
    // the hold is over.
    const auto held = m_gate.hold();
    const auto delivered = qScopeGuard([this] { m_gate.schedule(); });
    const QDeadlineTimer deadline(line::writeTimeLimit(bytes.size()));
    while (m_serial.bytesToWrite() > 0 && !deadline.hasExpired()) {
        // At least 1 ms, since the deadline may pass between the loop's check and this line.
        const auto wait = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        // A wait that ends in a time-out or without an error just loops again; the deadline
        // decides.
        if (!m_serial.waitForBytesWritten(wait) && m_serial.error() != QSerialPort::NoError &&
            m_serial.error() != QSerialPort::TimeoutError)
            Native::failFromQt(*this, texts::kWriteFailed);
    }
    // Running out of time throws nothing: what is unsent stays in Qt's buffer, and the time-out is
    // cleared so that a later check does not take it for a new failure.
    m_serial.clearError();
}

void SerialComPort::Native::failFromQt(SerialComPort& port, QLatin1String what)
{
    // Read first, because clearError() resets it.
    const auto error = port.m_serial.error();
    port.m_serial.clearError();
    if (isFatalPortError(error)) {
        port.shut();
        fail(what, systemErrorNumber(0, error), PortError::Kind::DeviceLost);
    }
    fail(what, systemErrorNumber(0, error));
}

} // namespace brenhollow
