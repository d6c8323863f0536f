/*
 * Sorts serial port errors, maps them to system error numbers and builds a message from a text and
 * a number; the functions keep no state.
 */
#include "port_errors.h"

#include <cerrno>

namespace brenhollow {

QString defaultPortName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("ttyS0");
#endif
}

bool isFatalPortError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

int systemErrorNumber(int savedErrno, QSerialPort::SerialPortError error)
{
    // A number the system gave wins; the switch only fills in for zero.
    if (savedErrno != 0)
        return savedErrno;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::NotOpenError:
        return EBADF;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    case QSerialPort::UnsupportedOperationError:
        return ENOTTY;
    default:
        return EIO;
    }
}

QString withErrorCode(const char* text, int errorNumber)
{
    // The text goes in first, then the number: kPurgeFailed with 5 gives "Unable to discard com
    // port data (win error code: 5)".
    return QStringLiteral("%1 (win error code: %2)")
        .arg(QString::fromLatin1(text))
        .arg(errorNumber);
}

} // namespace brenhollow
