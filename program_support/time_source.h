#pragma once

#include <QObject>
#include <chrono>
#include <memory>

namespace brenhollow {

/// @brief A timer as the conversation needs one. The programs' run on QTimer; tests drive
/// their own, so that no test waits for a real second.
class Timer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// @brief Starts, or starts again, a full @p interval from now.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
    [[nodiscard]] virtual std::chrono::milliseconds interval() const = 0;

signals:
    void timeout();
};

/// @brief Where time comes from: the clock that deadlines are measured on, and timers.
class TimeSource
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Kind
    {
        Repeating,
        SingleShot,
        /// Single shot, to the millisecond: a deadline a user has set.
        PreciseSingleShot
    };

    virtual ~TimeSource() = default;
    [[nodiscard]] virtual Clock::time_point now() const = 0;
    [[nodiscard]] virtual std::unique_ptr<Timer> makeTimer(Kind kind) = 0;
};

/// @brief The real clock and QTimers, on the event loop of the thread that makes them.
class SystemTime final : public TimeSource
{
public:
    [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }
    [[nodiscard]] std::unique_ptr<Timer> makeTimer(Kind kind) override;
};

} // namespace brenhollow
