#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace brenhollow {

/// @brief Takes out of the received bytes what the line sends back of what was sent: a
/// loopback plug, or a two-wire adapter whose receiver hears its own transmitter. No setting
/// says so; the line shows it.
///
/// An echo comes back within a few character times, whole and in the order it was sent, so
/// each send is looked for in what arrives within kEchoWindow of it. The device never sends
/// "^": a "^" that comes back says the line echoes, and one that does not come back within the
/// window says it does not. A run that equals a frame just sent is dropped on a line known to
/// echo; otherwise it is held, with everything behind it, until the next "^" tells, since a
/// device may answer with exactly those bytes. A run that starts like a send and then differs
/// is the device's.
///
/// Pure: time comes in from the caller.
class EchoFilter
{
public:
    using Clock = std::chrono::steady_clock;

    /// A few character times at 19200 bit/s, plus what a USB adapter holds bytes back for
    /// (16 ms by default on the common chips), with room for a busy machine.
    static constexpr std::chrono::milliseconds kEchoWindow{50};
    /// On a line known to echo every send's echo will come: it is waited for this long, so
    /// that one delayed by a busy machine is not taken for the device.
    static constexpr std::chrono::milliseconds kLateEchoWindow{1000};
    /// Held bytes beyond this are let go, and the runs held as possible echoes dropped: doubt
    /// never confirms a write.
    static constexpr std::size_t kMostHeld = 4096;

    /// @brief @p bytes went out at @p now.
    void sent(std::string_view bytes, Clock::time_point now);
    /// @brief A chunk arrived; returns what of it, and of what was held, is the device's, in
    /// order. Late echoes still count: only expire() lets a send go.
    [[nodiscard]] std::string received(std::string_view chunk);
    /// @brief The sends whose window has passed by @p now are no longer looked for; returns
    /// what that lets go.
    [[nodiscard]] std::string expire(Clock::time_point now);
    /// @brief When expire() next has something to do; none while nothing is looked for.
    [[nodiscard]] std::optional<Clock::time_point> nextExpiry() const;

    /// @brief Whether the last "^" that could tell came back.
    [[nodiscard]] bool lineEchoes() const { return m_echoes; }
    /// @brief Bytes received but neither handed on nor dropped yet.
    [[nodiscard]] std::size_t heldBytes() const;

private:
    struct Sent
    {
        std::string bytes;
        Clock::time_point due;
        std::size_t matched = 0;
    };
    struct Held
    {
        std::string bytes;
        bool possibleEcho = false;
    };

    void take(char byte, std::string& out);
    void completed(const Sent& send, std::string& out);
    void device(std::string_view bytes, std::string& out);
    /// The line's echo is known: possible echoes are dropped or handed on, and the rest goes.
    void resolve(bool echoes, std::string& out);

    std::deque<Sent> m_sent;
    std::deque<Held> m_held;
    bool m_echoes = false;
};

} // namespace brenhollow
