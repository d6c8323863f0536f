#pragma once

#include "fake_com_port.h"
#include "manual_time.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace brenhollow {
class PortError;
}

namespace brenhollow::test {

/// @brief Where a case's choices come from: a seeded generator (replayable by its seed), a
/// fuzzer's input, or always the first choice (a line with no jitter, cut nowhere).
class Choices
{
public:
    virtual ~Choices() = default;
    /// 0 to @p n - 1.
    [[nodiscard]] virtual std::uint32_t below(std::uint32_t n) = 0;
    [[nodiscard]] bool percent(std::uint32_t chance) { return below(100) < chance; }
    [[nodiscard]] int between(int low, int high)
    {
        return low + static_cast<int>(below(static_cast<std::uint32_t>(high - low + 1)));
    }
};

class FirstChoices final : public Choices
{
public:
    std::uint32_t below(std::uint32_t) override { return 0; }
};

class SeededChoices final : public Choices
{
public:
    explicit SeededChoices(std::uint64_t seed) : m_generator(seed) {}
    std::uint32_t below(std::uint32_t n) override
    {
        return n == 0 ? 0 : static_cast<std::uint32_t>(m_generator() % n);
    }

private:
    std::mt19937_64 m_generator;
};

/// @brief A serial line as the physical world makes it, written from the protocol alone: what
/// is sent reaches the device at once; on a line that echoes it also enters the return path,
/// which the device's answers share, in the order things enter it, each as late as the path
/// makes it. What comes back is cut into chunks anywhere and may carry noise of any byte
/// value. What falls due while the port is closed is lost; a port switched to another line
/// hears nothing more of this one.
///
/// The device answers "^" with the settings it holds when it answers, and takes a write frame
/// at once, later (storing the frame it heard last), or never.
class PhysicalLine final : public QObject
{
public:
    enum class Applies
    {
        AtOnce,
        Later,
        Never
    };

    struct Setup
    {
        bool echoes = false;
        bool device = true;
        Applies applies = Applies::AtOnce;
        std::chrono::milliseconds applyDelay{0};
        std::chrono::milliseconds answerDelay{0};
        std::chrono::milliseconds returnDelay{0};
        /// Each entry on the return path is later by up to this much, never before an earlier.
        std::chrono::milliseconds jitter{0};
        /// Chance that noise rides on what comes back, and how many noise bursts come on
        /// their own.
        int noisePercent = 0;
        int noiseBursts = 0;
        /// The device now and then reports without being asked.
        bool unasked = false;
        int address = 5;
        int rateCode = 2;
    };

    /// @brief What the device sent back for one ask, as it left the device.
    struct Answer
    {
        int ask; ///< which of the asks it heard, counted from 0
        TimeSource::Clock::time_point askedAt;
        int address;
        int rateCode;
        bool delivered = false;
        TimeSource::Clock::time_point deliveredAt{};
        /// When its first byte reached the port, on the case's one count of what happened.
        std::uint64_t order = 0;
    };

    /// @p order counts what happens in the case, this line's deliveries among it.
    PhysicalLine(ManualTime& time, Choices& choices, Setup setup, std::string name,
                 std::uint64_t& order);

    /// @brief From now on @p port reaches this line (and no other line it reached before).
    void attach(FakeComPort& port);
    void detach();

    [[nodiscard]] const Setup& setup() const { return m_setup; }
    [[nodiscard]] int address() const { return m_address; }
    [[nodiscard]] int rateCode() const { return m_rateCode; }
    [[nodiscard]] const std::vector<Answer>& answers() const { return m_answers; }
    [[nodiscard]] bool noisy() const { return m_setup.noisePercent > 0 || m_setup.noiseBursts > 0; }
    /// @brief A line at random, as the property tests draw them.
    [[nodiscard]] static Setup draw(Choices& choices);
    [[nodiscard]] std::string describe() const;
    /// @brief @p bytes reach the port now, ahead of what is still on its way, as noise made
    /// near the port does.
    void inject(std::string bytes);
    /// @brief Where a port failure that leaves the port's delivery goes, as the window's guard
    /// takes it.
    std::function<void(const PortError&)> onPortError;
    /// @brief Every byte sent and delivered goes to @p log from now on, for a case replayed.
    void logTo(std::ostream* log) { m_log = log; }

private:
    struct Entry
    {
        TimeSource::Clock::time_point due;
        std::string bytes;
        int answer = -1; // index into m_answers, or -1 for an echo or noise
    };
    struct Event
    {
        TimeSource::Clock::time_point at;
        enum class Kind
        {
            Answer,
            Apply,
            Noise,
            Unasked
        } kind;
        int answer = -1;
        int address = 0;
        int rateCode = 0;
    };

    void onSending(std::string_view bytes);
    void hear(char byte);
    void enter(std::string bytes, int answer);
    void schedule();
    void fire();
    void deliverDue();
    [[nodiscard]] std::string noise();

    ManualTime& m_time;
    Choices& m_choices;
    Setup m_setup;
    std::string m_name;
    std::uint64_t& m_order;
    std::ostream* m_log = nullptr;
    FakeComPort* m_port = nullptr;
    QMetaObject::Connection m_sending;
    std::unique_ptr<Timer> m_timer;
    std::deque<Entry> m_return;
    std::vector<Event> m_events;
    std::vector<Answer> m_answers;
    std::string m_heard;
    int m_asks = 0;
    int m_address;
    int m_rateCode;
};

/// @brief What one case found: empty when every property held; else what broke, and the case
/// told in full.
struct Verdict
{
    std::string failure;
    std::string story;
};

/// @brief The window's controller, through its link, on a model line and the driven clock,
/// with CONNECT, DISCONNECT, Read, Write, an unplug and a port switch at random moments.
/// Properties: "Settings Downloaded." only when the device holds the written settings; on a
/// quiet ordered line whose device takes the frame at once, by the answer to the second ask
/// after the write; the frame again only after a report of other settings that began after the
/// frame.
[[nodiscard]] Verdict runWindowCase(Choices& choices);

/// @brief The companion's write session on a model line, with a loss at a random moment.
/// Properties: confirmed only when the device holds the written settings; on a quiet ordered
/// line whose device takes the frame within a second, confirmed; the frame again only after
/// an answer of other settings to an ask made a second or more after the last frame.
[[nodiscard]] Verdict runCompanionCase(Choices& choices);

} // namespace brenhollow::test
