#pragma once

#include <QSerialPort>
#include <QString>

namespace brenhollow {

/// @brief The port opened when the user has picked none.
[[nodiscard]] QString defaultPortName();

/// @brief Errors after which the port is gone: the device was unplugged or hung up.
[[nodiscard]] bool isFatalPortError(QSerialPort::SerialPortError error);

/// @brief The system's error number for a failure, or a close stand-in when the port layer
/// reported it without one.
[[nodiscard]] int systemErrorNumber(int savedErrno, QSerialPort::SerialPortError error);

[[nodiscard]] QString withErrorCode(const char* text, int errorNumber);

namespace texts {
inline constexpr const char* kUnableToOpen = "Unable to open com port";
inline constexpr const char* kWriteFailed = "WriteFile function failed";
inline constexpr const char* kPurgeFailed = "Unable to discard com port data";
inline constexpr const char* kPortLost = "The com port was lost";
} // namespace texts

} // namespace brenhollow
