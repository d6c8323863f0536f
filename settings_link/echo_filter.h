#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace brenhollow {

/// @brief Takes out of the received bytes what the line sends back of what was sent: a
/// loopback plug, or a two-wire adapter whose receiver hears its own transmitter. No setting
/// says so; the line shows it, by the order of its bytes and never by their timing, which a
/// busy adapter or a network round trip stretches without limit.
///
/// The premise: an echo comes back through the same path as the answers, in the order things
/// were sent, each send's echo before any answer to it (the device hears a byte when the line
/// does). The device never sends "^". So a "^" that comes back in its place proves the line
/// echoes; a report while an ask's echo is still owed, of settings other than the frame being
/// written, proves it does not.
///
/// It fails safe. Losing an answer costs one poll; taking an echo for the device's report
/// costs a device with the wrong settings. So no frame's echo is given up: each send is matched
/// in order, or, where the order cannot place it (a "^" where a frame's echo was due, an echo
/// begun and broken, too many sends unechoed, the port closed while echoes were owed, a plain
/// proof that may have been an answer to an earlier ask), it is counted as a loose echo that
/// may still come anywhere, and a run of its bytes is taken for it. Where a frame's bytes come
/// where its echo is due while an answer to an earlier ask may still come, they may have been
/// that answer: one loose echo more. A line proven plain that sends back a "^" was not plain:
/// each frame sent since counts as a loose echo too, also when the port opens again. A "^"
/// inside a report is handed on, so that the report reads as no number.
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

    /// Sends whose echo is looked for in order; past this, the oldest ask is forgotten (its
    /// echo, when it comes, breaks the order) and a frame is counted as a loose echo. Also
    /// the most frames, told apart by their bytes, whose loose echoes are looked for.
    static constexpr std::size_t kMostOwed = 256;

    /// @brief @p bytes go out.
    void sent(std::string_view bytes);
    /// @brief The send of @p bytes, just announced, failed; some of it may have gone out all
    /// the same.
    void unsent(std::string_view bytes);
    /// @brief A chunk arrived; returns what of it is the device's, in order.
    [[nodiscard]] std::string received(std::string_view chunk);
    /// @brief The port closed: the order starts anew on the next one. Echoes of the last frame
    /// that may still come are kept: a slow return path can bring them to the next port.
    void reset();

    [[nodiscard]] Line line() const { return m_line; }
    [[nodiscard]] bool lineEchoes() const { return m_line == Line::Echoes; }
    /// @brief Bytes received but neither handed on nor dropped yet: the start of what may be
    /// an echo.
    [[nodiscard]] std::size_t heldBytes() const;
    /// @brief Echoes that may come back out of order, counted now or once a "^" shows the line
    /// echoes after all.
    [[nodiscard]] std::size_t looseEchoes() const { return m_looseCount + m_dormantCount; }

private:
    struct Owed
    {
        std::string bytes;
        std::size_t matched = 0;
    };

    void take(char byte, std::string& out);
    void askEchoed(std::string& out);
    void stray(std::string& out);
    void toDevice(char byte, std::string& out);
    void device(char byte, std::string& out);
    void lookForReport(char byte);
    /// The order no longer holds: the frame's owed echoes become loose ones.
    void loseOrder();
    void provenPlain();
    void flushLoose(std::string& out);
    void popOwed();
    void addLoose(const std::string& frame, std::size_t count = 1);
    void wake();
    [[nodiscard]] bool beginsLoose(std::string_view run) const;
    [[nodiscard]] bool mayEcho(std::string_view report) const;
    [[nodiscard]] bool reportOpen() const { return !m_report.empty(); }

    Line m_line = Line::Unknown;
    std::deque<Owed> m_owed;
    std::size_t m_asksOwed = 0;
    // Frames whose echoes may come out of order, and how many; frames sent while the line was
    // proven plain, loose once a "^" shows the proof wrong.
    std::map<std::string, std::size_t, std::less<>> m_loose;
    std::size_t m_looseCount = 0;
    std::map<std::string, std::size_t, std::less<>> m_dormant;
    std::size_t m_dormantCount = 0;
    // Bytes for the device that begin like a loose echo.
    std::string m_looseRun;
    // Asks whose echo came and whose answer has not, as far as reports tell: until it comes,
    // a frame's bytes where its echo is due may be that answer.
    std::size_t m_answersDue = 0;
    // The device's bytes since its last "@", and whether an ask's echo was owed for each.
    std::string m_report;
    bool m_reportAskOwed = false;
};

} // namespace brenhollow
