#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace brenhollow {

/// @brief Takes out of the received bytes what the line sends back of what was sent: a
/// loopback plug, or a two-wire adapter whose receiver hears its own transmitter. No setting
/// says so; the line shows it, by the order of its bytes and never by their timing, which a
/// busy adapter or a network round trip stretches without limit.
///
/// On a line that echoes, what was sent comes back in the order sent, and each send's echo
/// before any answer to it: the device hears a byte when the line does. The device never sends
/// "^". So a "^" that comes back proves the line echoes; a report made of bytes that the owed
/// echo cannot be (a report while the echo owes a "^" next, or one of settings that were never
/// sent) proves it does not. Either holds until reset(), that is for as long as the port stays
/// open.
///
/// Until the line is proven, a run of bytes equal to a frame just sent is held, with all that
/// comes behind it: a device may answer with exactly those bytes. On a line that echoes the
/// run is dropped; on a plain one it is handed on.
///
/// Pure: no clock, no port.
class EchoFilter
{
public:
    enum class Line
    {
        Unknown,
        Echoes,
        Plain
    };

    /// Held bytes beyond this are let go, and the runs held as possible echoes dropped: doubt
    /// never confirms a write.
    static constexpr std::size_t kMostHeld = 4096;
    /// Sends whose echo is looked for; older ones are forgotten (a line that echoes gives them
    /// back long before this many more are sent).
    static constexpr std::size_t kMostOwed = 256;

    /// @brief @p bytes go out. A frame other than one held as a possible echo drops that run:
    /// a report of settings that are no longer being written confirms nothing.
    void sent(std::string_view bytes);
    /// @brief The send of @p bytes, just announced, failed: nothing of it went out.
    void unsent(std::string_view bytes);
    /// @brief A chunk arrived; returns what of it, and of what was held, is the device's, in
    /// order.
    [[nodiscard]] std::string received(std::string_view chunk);
    /// @brief The port closed: what is held is dropped, never handed on, and the next line
    /// proves itself anew.
    void reset();

    [[nodiscard]] Line line() const { return m_line; }
    [[nodiscard]] bool lineEchoes() const { return m_line == Line::Echoes; }
    /// @brief Bytes received but neither handed on nor dropped yet.
    [[nodiscard]] std::size_t heldBytes() const;
    /// @brief Whether a possible echo waits for the line to prove itself.
    [[nodiscard]] bool holding() const;

private:
    struct Owed
    {
        std::string bytes;
        std::size_t matched = 0;
    };
    struct Held
    {
        std::string bytes;
        bool possibleEcho = false;
    };

    void take(char byte, std::string& out);
    void completed(const Owed& send, std::string& out);
    /// @p owed: an echo was owed when these bytes came, and they are not it.
    void device(std::string_view bytes, bool owed, std::string& out);
    void lookForReport(char byte, bool owed, std::string& out);
    void proven(Line line, std::string& out);
    void releaseUnlessHolding(std::string& out);

    Line m_line = Line::Unknown;
    std::deque<Owed> m_owed;
    std::deque<Held> m_held;
    // The device's bytes since its last "@", while the line is unknown, and whether an echo
    // was owed for each of them.
    std::string m_report;
    bool m_reportOwed = false;
    // Asks forgotten for the cap: their echoes, older than any still looked for, may come yet.
    std::size_t m_forgottenAsks = 0;
};

} // namespace brenhollow
