#pragma once

#include "time_source.h"

#include <functional>
#include <vector>

namespace brenhollow::test {

class ManualTimer;

/// Time that moves only when the test moves it: timers fall due in order, each at its own
/// time, and the clock reads that time while it fires.
class ManualTime final : public TimeSource
{
public:
    ManualTime() = default;
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;
    ~ManualTime() override;

    [[nodiscard]] Clock::time_point now() const override { return m_now; }
    [[nodiscard]] std::unique_ptr<Timer> makeTimer(Kind kind) override;

    /// Moves the clock on by @p span, firing every timer that falls due on the way, and
    /// calling @p afterEach after each of them: where the test lets the other side answer.
    void advance(std::chrono::milliseconds span, const std::function<void()>& afterEach = {});

private:
    friend class ManualTimer;
    [[nodiscard]] ManualTimer* nextDue() const;

    Clock::time_point m_now{std::chrono::hours{1}};
    std::vector<ManualTimer*> m_timers; // in the order they were made, for ties
};

class ManualTimer final : public Timer
{
public:
    ManualTimer(ManualTime& time, bool singleShot) : m_time(&time), m_singleShot(singleShot) {}
    ~ManualTimer() override;

    void start(std::chrono::milliseconds interval) override;
    void stop() override { m_active = false; }
    [[nodiscard]] bool isActive() const override { return m_active; }
    [[nodiscard]] std::chrono::milliseconds interval() const override { return m_interval; }

private:
    friend class ManualTime;
    void fire();
    ManualTime* m_time;
    bool m_singleShot;
    bool m_active = false;
    std::chrono::milliseconds m_interval{0};
    TimeSource::Clock::time_point m_due{};
};

} // namespace brenhollow::test
