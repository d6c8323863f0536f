#pragma once

#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>

namespace brenhollow {

/// @brief What a write's confirmation keeps. For the window these are its three variables,
/// which live for the whole run and are never reset.
struct ControllerState
{
    /// The write frame last built; the frame that is sent again.
    std::string WriteCommand;
    /// 1 from a sent write frame until a report that matches what was written.
    std::uint8_t WritePending = 0;
    /// The latest rate report minus 1, compared with what was written.
    std::int32_t ReportedRateIndex = 0;
};

/// @brief Set when a write frame went out: equals no rate index, so polling goes on until a
/// report arrives that came after the write.
inline constexpr std::int32_t kAwaitingRateReport = std::numeric_limits<std::int32_t>::min();

/// @brief One policy for confirming a write, for the window and the companion alike: what a
/// report does to a pending write (confirm it or send the frame again), what a poll does (ask
/// again or stop), and when the time is up. A write is confirmed by a report of both settings
/// written: a device that kept another address is not done.
///
/// Time comes in from the caller, so that tests drive it; so does the target, whose rate for
/// the window is whatever its rate list shows at that moment.
class WriteConfirmation
{
public:
    using Clock = std::chrono::steady_clock;

    struct Options
    {
        /// How long a write (or a read) may take from start(); none: for as long as the port
        /// stays open.
        std::optional<std::chrono::milliseconds> limit;
        /// Asks this often during the first poll period after a frame, then once a period;
        /// none: once a period from the start (the window).
        std::optional<std::chrono::milliseconds> followUp;
        /// A report that says something else sends the frame again only when it answers an ask
        /// made at least this long after the last frame, counted in order and by where the
        /// report began on the stream, so that a device still storing its settings is not sent
        /// them twice, however late its answers come back or the program reads them; 0: every
        /// such report that answers an ask after the frame does (the window).
        std::chrono::milliseconds settleTime{0};
    };

    /// @brief Answers come in the order of the asks, and a device may miss an ask: a report is
    /// taken to answer the oldest ask not yet answered, the earliest it can answer. Asks kept
    /// for that; an older one is given up (no answer comes back minutes late).
    static constexpr std::size_t kMostAsks = 256;

    /// @brief Settings as written or reported; no address where none is known (a read, or a
    /// rate packet on its own).
    struct Settings
    {
        std::optional<std::int32_t> address;
        BusRate rate;
    };

    enum class OnReport
    {
        Stale,     ///< it began before the last frame: it tells nothing of it
        Noted,     ///< no write waits for it, or it does not decide the write
        SendAgain, ///< a write waits and the device reports something else
        Confirmed  ///< a write waits and the device reports what was written
    };

    enum class OnTick
    {
        Ask,     ///< ask the device again
        Stop,    ///< the latest report shows what is wanted: stop polling
        TimedOut ///< the limit has passed
    };

    explicit WriteConfirmation(Options options);

    [[nodiscard]] const ControllerState& state() const { return m_state; }
    [[nodiscard]] bool pending() const { return m_state.WritePending != 0; }

    /// @brief The clock of the limit starts.
    void start(Clock::time_point now);
    /// @brief Time left until the limit; none without one.
    [[nodiscard]] std::optional<std::chrono::milliseconds> timeLeft(Clock::time_point now) const;

    /// @brief The frame that a write sends, and sends again.
    void setFrame(std::string frame);
    /// @brief The frame went out at @p now, after @p receivedBytes bytes had been received:
    /// the write waits, and only a report that begins from there on may answer it.
    void frameSent(std::uint64_t receivedBytes = 0, Clock::time_point now = {});
    /// @brief The frame went out again when @p position bytes had been received: what began
    /// before that answers nothing of it. What was reported stays as it is.
    void resent(std::uint64_t position) { m_sentAt = std::max(m_sentAt, position); }
    /// @brief The device was asked for a report at @p now, when @p position bytes of the
    /// stream had been received (all the system held included): a report that began before
    /// that answers an earlier ask.
    void asked(Clock::time_point now, std::uint64_t position = 0);
    /// @brief How long until the next ask, after one made at @p now.
    [[nodiscard]] std::chrono::milliseconds nextAsk(Clock::time_point now) const;
    /// @brief A report arrived. @p offset is where it began on the received stream; without
    /// one it counts as after the frame. Only a report that answers an ask made after the
    /// frame decides the write: an answer a slow path brings back after the frame may have
    /// left the device before the device heard it. A rate packet on its own, of the rate
    /// written, waits for a report that says the address too.
    [[nodiscard]] OnReport reported(const Settings& reported, const Settings& target,
                                    std::optional<std::uint64_t> offset = std::nullopt);
    /// @brief The write is done: the confirmation has been shown.
    void confirmed() { m_state.WritePending = 0; }
    /// @brief A poll is due. A pending write stops at both settings; with none pending, the
    /// rate alone.
    [[nodiscard]] OnTick tick(const Settings& target, Clock::time_point now) const;

private:
    struct Ask
    {
        Clock::time_point at;
        std::uint64_t number;
        std::uint64_t position;
    };

    [[nodiscard]] bool matches(const Settings& target) const;
    /// The ask the next report answers at the earliest.
    [[nodiscard]] std::optional<Ask> answered();
    [[nodiscard]] bool answersASettledAsk(const Ask& ask,
                                          std::optional<std::uint64_t> offset) const;

    Options m_options;
    ControllerState m_state;
    std::optional<std::int32_t> m_reportedAddress;
    std::uint64_t m_sentAt = 0;
    Clock::time_point m_frameAt{};
    // Asks not yet answered, oldest first, numbered in the order sent; the number the first
    // ask after the last frame got.
    std::deque<Ask> m_asks;
    std::uint64_t m_asksMade = 0;
    std::uint64_t m_firstAskAfterFrame = 0;
    std::optional<Clock::time_point> m_deadline;
};

} // namespace brenhollow
