#pragma once

#include "protocol.h"

#include <chrono>
#include <cstdint>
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
/// again or stop), and when the time is up.
///
/// Time comes in from the caller, so that tests drive it; so does the target, which for the
/// window is whatever its rate list shows at that moment.
class WriteConfirmation
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Confirms
    {
        Rate,          ///< the window: only the rate takes part
        AddressAndRate ///< the companion: both settings
    };

    struct Options
    {
        Confirms confirms = Confirms::Rate;
        /// How long a write (or a read) may take from start(); none: for as long as the port
        /// stays open.
        std::optional<std::chrono::milliseconds> limit;
        /// Asks this often during the first poll period after a frame, then once a period;
        /// none: once a period from the start (the window).
        std::optional<std::chrono::milliseconds> followUp;
        /// A report that says something else sends the frame again only when it began on the
        /// stream after the first ask made at least this long after the last frame, so that a
        /// device still storing its settings is not sent them twice, however late the program
        /// got to its reports; 0: every such report does (the window).
        std::chrono::milliseconds settleTime{0};
    };

    /// @brief Settings as written or reported; an address only where it takes part.
    struct Settings
    {
        std::optional<std::int32_t> address;
        BusRate rate;
    };

    enum class OnReport
    {
        Noted,     ///< no write waits for it, or it began before the last frame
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
    /// @brief The device was asked for a report at @p now, when @p position bytes of the
    /// stream had been received (all the system held included).
    void asked(Clock::time_point now, std::uint64_t position = 0);
    /// @brief How long until the next ask, after one made at @p now.
    [[nodiscard]] std::chrono::milliseconds nextAsk(Clock::time_point now) const;
    /// @brief A report arrived. @p offset is where it began on the received stream; without
    /// one (a lone rate packet, as the window takes them) it counts as after the frame.
    [[nodiscard]] OnReport reported(const Settings& reported, const Settings& target,
                                    std::optional<std::uint64_t> offset = std::nullopt);
    /// @brief The write is done: the confirmation has been shown.
    void confirmed() { m_state.WritePending = 0; }
    /// @brief A poll is due.
    [[nodiscard]] OnTick tick(const Settings& target, Clock::time_point now) const;

private:
    [[nodiscard]] bool matches(const Settings& target) const;

    Options m_options;
    ControllerState m_state;
    std::optional<std::int32_t> m_reportedAddress;
    std::uint64_t m_sentAt = 0;
    Clock::time_point m_frameAt{};
    // Where the stream stood at the first ask made once the device had had time to store the
    // last frame: reports from there on answer such an ask.
    std::optional<std::uint64_t> m_settledFrom;
    std::optional<Clock::time_point> m_deadline;
};

} // namespace brenhollow
