#pragma once

#include <QSerialPort>

namespace brenhollow {

/// @brief Errors after which the port is gone: the device was unplugged or hung up.
[[nodiscard]] bool isFatalPortError(QSerialPort::SerialPortError error);

/// @brief The system's error number for a failure, or a close stand-in when the port layer
/// reported it without one.
[[nodiscard]] int systemErrorNumber(int savedErrno, QSerialPort::SerialPortError error);

} // namespace brenhollow
