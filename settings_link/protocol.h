#pragma once

#include <array>
#include <chrono>
#include <cstddef>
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

/// How often a write is confirmed by asking the device.
inline constexpr std::chrono::milliseconds kPollPeriod{1000};

/// The bus rates in rate index order; the rate code on the wire is the index + 1.
inline constexpr std::array<int, 6> kBusRates{1200, 2400, 4800, 9600, 19200, 38400};
inline constexpr int kRateCount = static_cast<int>(kBusRates.size());

} // namespace brenhollow
