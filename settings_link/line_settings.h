#pragma once

#include <chrono>
#include <cstddef>

namespace brenhollow {

/// @brief The serial line as the device speaks it; fixed for the whole run.
namespace line {
inline constexpr int kBitRate = 19200;
inline constexpr int kDataBits = 8;
inline constexpr int kStopBits = 1;
inline constexpr bool kParity = false;
inline constexpr bool kFlowControl = false;
inline constexpr std::size_t kInputQueueBytes = 1024;
inline constexpr std::size_t kOutputQueueBytes = 1024;

inline constexpr std::chrono::milliseconds kWriteTimeoutBase{1000};
inline constexpr std::chrono::milliseconds kWriteTimeoutPerByte{100};

/// @brief How long a write of @p bytes may block before it is cut short.
constexpr std::chrono::milliseconds writeTimeLimit(std::size_t bytes)
{
    return kWriteTimeoutBase + kWriteTimeoutPerByte * static_cast<long long>(bytes);
}
} // namespace line

} // namespace brenhollow
