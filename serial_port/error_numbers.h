#pragma once

#include <QSerialPort>

namespace brenhollow {

/// @brief Errors after which the port is gone: the device was unplugged or hung up.
[[nodiscard]] bool isFatalPortError(QSerialPort::SerialPortError error);

/// @brief Error numbers of a failed system call after which the device is gone: hung up or
/// unplugged.
[[nodiscard]] bool isDeviceGone(int errorNumber);

/// @brief The system's error number for a failure, or a close stand-in when the port layer
/// reported it without one.
[[nodiscard]] int systemErrorNumber(int savedErrno, QSerialPort::SerialPortError error);

/// @brief The number a failed open is reported with. Every kind of busy port is EBUSY, the
/// kernel's number for a busy tty: also a lock file that Qt could not take over, whose
/// creation failed with EEXIST.
[[nodiscard]] int openErrorNumber(int savedErrno, QSerialPort::SerialPortError error);

} // namespace brenhollow
