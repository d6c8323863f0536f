#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brenhollow {

// What the device and the tool agree on: every size, mark and period of the conversation.

/// The start characters of the address and rate packets, and the marks of the write frame.
inline constexpr char kAddressStart = '@';
inline constexpr char kRateStart = '}';
/// Asks the device to report its settings.
inline constexpr std::string_view kReadRequest = "^";

/// A packet: its start character and a 3-character payload.
inline constexpr std::size_t kPacketSize = 4;
/// The write frame, "@" address "}" rate code; a report has the same shape.
inline constexpr std::size_t kFrameSize = 2 * kPacketSize;
/// A packet splitter's buffer is emptied when it holds this much.
inline constexpr std::size_t kSplitterBufferLimit = 1024;

/// The line the device speaks: 19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow
/// control.
inline constexpr int kLineBitRate = 19200;

/// What a port holds of received bytes while nothing is delivered; the rest waits in the
/// system (the driver, or TCP), which holds the sender back.
inline constexpr long long kInputQueueBytes = 1024;

/// How often a write is confirmed by asking the device.
inline constexpr std::chrono::milliseconds kPollPeriod{1000};

/// The bus rates in rate index order; the rate code on the wire is the index + 1.
inline constexpr std::array<int, 6> kBusRates{1200, 2400, 4800, 9600, 19200, 38400};
inline constexpr int kRateCount = static_cast<int>(kBusRates.size());

/// @brief A bus rate as the rate list and the device know it: its index in the list, and the
/// code the wire carries, the index + 1. One type from where a rate is chosen or reported to
/// where it is shown; the code is given and taken at the wire alone. Any code the device
/// sends is one, those outside the list too; 32-bit arithmetic wraps, as on the device.
class BusRate
{
public:
    constexpr BusRate() = default;
    [[nodiscard]] static constexpr BusRate ofIndex(std::int32_t index)
    {
        return BusRate(static_cast<std::int32_t>(static_cast<std::uint32_t>(index) + 1U));
    }
    [[nodiscard]] static constexpr BusRate ofCode(std::int32_t code) { return BusRate(code); }

    [[nodiscard]] constexpr std::int32_t index() const
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_code) - 1U);
    }
    [[nodiscard]] constexpr std::int32_t code() const { return m_code; }
    /// @brief 1200 ... 38400; 0 for a rate outside the list.
    [[nodiscard]] constexpr int bitsPerSecond() const
    {
        return m_code >= 1 && m_code <= kRateCount ? kBusRates[static_cast<std::size_t>(m_code - 1)]
                                                   : 0;
    }

    friend constexpr bool operator==(BusRate, BusRate) = default;

private:
    explicit constexpr BusRate(std::int32_t code) : m_code(code) {}

    std::int32_t m_code = 1;
};

} // namespace brenhollow
