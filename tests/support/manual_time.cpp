/*
 * Runs timers against a clock that stands still until advance() moves it. Callers own the timers,
 * while the clock lists them by bare pointer, so whichever side is destroyed first clears the
 * other's link. advance() fires the earliest due timer again and again, and its slots may start
 * others that fall due within the same span.
 */
#include "manual_time.h"

#include <algorithm>
#include <stdexcept>

namespace brenhollow::test {

ManualTime::~ManualTime()
{
    for (ManualTimer* timer : m_timers)
        timer->m_time = nullptr;
}

std::unique_ptr<Timer> ManualTime::makeTimer(Kind kind)
{
    auto timer = std::make_unique<ManualTimer>(*this, kind != Kind::Repeating);
    m_timers.push_back(timer.get());
    return timer;
}

ManualTimer* ManualTime::nextDue() const
{
    ManualTimer* next = nullptr;
    for (ManualTimer* timer : m_timers) {
        // Strictly less, so on a tie the timer made first wins.
        if (timer->m_active && (!next || timer->m_due < next->m_due))
            next = timer;
    }
    return next;
}

void ManualTime::advance(std::chrono::milliseconds span, const std::function<void()>& afterEach)
{
    const Clock::time_point until = m_now + span;
    // A timer that keeps starting itself at no interval would never let the clock move.
    for (int fired = 0;; ++fired) {
        ManualTimer* next = nextDue();
        // The end counts: advancing 100 ms fires a repeating 50 ms timer twice.
        if (!next || next->m_due > until)
            break;
        if (fired > 1000000)
            throw std::runtime_error("timers keep falling due without time passing");
        // A negative interval puts the due time in the past; the clock then stays put instead of
        // going back.
        m_now = std::max(m_now, next->m_due);
        next->fire();
        if (afterEach)
            afterEach();
    }
    m_now = until;
}

ManualTimer::~ManualTimer()
{
    if (m_time)
        std::erase(m_time->m_timers, this);
}

void ManualTimer::start(std::chrono::milliseconds interval)
{
    m_interval = interval;
    m_due = (m_time ? m_time->now() : TimeSource::Clock::time_point{}) + interval;
    m_active = true;
}

void ManualTimer::fire()
{
    // Updated before the signal, so a slot that restarts or stops this timer has the last word.
    if (m_singleShot)
        m_active = false;
    else
        m_due += std::max(m_interval, std::chrono::milliseconds{1});
    emit timeout();
}

} // namespace brenhollow::test
