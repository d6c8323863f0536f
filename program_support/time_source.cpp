/*
 * Implements the timer interface on QTimer and hands it out from the real clock's factory. The
 * kind fixes single shot and precision at construction; callers set only the interval.
 */
#include "time_source.h"

#include <QTimer>

namespace brenhollow {
namespace {

class QtTimer final : public Timer
{
public:
    explicit QtTimer(TimeSource::Kind kind)
    {
        m_timer.setSingleShot(kind != TimeSource::Kind::Repeating);
        if (kind == TimeSource::Kind::PreciseSingleShot)
            m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end a run 5 % early
        // Signal to signal: the QTimer's timeout comes out as the wrapper's own, so users need
        // only the Timer interface.
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }

    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }
    [[nodiscard]] std::chrono::milliseconds interval() const override
    {
        return m_timer.intervalAsDuration();
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<Timer> SystemTime::makeTimer(Kind kind)
{
    return std::make_unique<QtTimer>(kind);
}

} // namespace brenhollow
