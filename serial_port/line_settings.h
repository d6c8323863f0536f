#pragma once

#include "protocol.h"

#include <QSerialPort>
#include <chrono>
#include <cstddef>

namespace brenhollow {

/// @brief The serial line as the device speaks it; applied at open, fixed for the whole run.
namespace line {
inline constexpr qint32 kBitRate = kLineBitRate;
inline constexpr auto kDataBits = QSerialPort::Data8;
inline constexpr auto kParity = QSerialPort::NoParity;
inline constexpr auto kStopBits = QSerialPort::OneStop;
inline constexpr auto kFlowControl = QSerialPort::NoFlowControl;

inline constexpr qint64 kInputQueueBytes = brenhollow::kInputQueueBytes;

inline constexpr std::chrono::milliseconds kWriteTimeoutBase{1000};
inline constexpr std::chrono::milliseconds kWriteTimeoutPerByte{100};

/// @brief How long a write of @p bytes may block before it is cut short.
constexpr std::chrono::milliseconds writeTimeLimit(std::size_t bytes)
{
    return kWriteTimeoutBase + kWriteTimeoutPerByte * static_cast<long long>(bytes);
}
} // namespace line

} // namespace brenhollow
