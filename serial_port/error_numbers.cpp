/*
 * Sorts port errors and turns them into errno values, preferring the system's own number over one
 * derived from Qt's error.
 */
#include "error_numbers.h"

#include <cerrno>

namespace brenhollow {

bool isFatalPortError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

bool isDeviceGone(int errorNumber)
{
    return errorNumber == EIO || errorNumber == ENXIO || errorNumber == ENODEV;
}

int systemErrorNumber(int savedErrno, QSerialPort::SerialPortError error)
{
    // Only a saved 0 lets Qt's error decide, with EIO for the kinds not listed.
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

int openErrorNumber(int savedErrno, QSerialPort::SerialPortError error)
{
    const int number = systemErrorNumber(savedErrno, error);
    // EEXIST can only come from savedErrno, as the switch above never yields it.
    return number == EEXIST ? EBUSY : number;
}

} // namespace brenhollow
