#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <chrono>

namespace brenhollow::test {

/// Runs the event loop until @p done holds or the time is up; says which. Unlike
/// QTest::qWaitFor it does not sleep between events, so a stream of small deliveries is not
/// slowed to one per 10 ms.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate done,
                           std::chrono::milliseconds limit = std::chrono::seconds{5})
{
    const QDeadlineTimer deadline(limit);
    QTimer wake; // bounds each wait for events, so the deadline is seen
    wake.start(std::chrono::milliseconds{20});
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

/// Lets the event loop run for a while, for checking that something does not happen.
inline void settle(std::chrono::milliseconds span = std::chrono::milliseconds{100})
{
    QTest::qWait(static_cast<int>(span.count()));
}

} // namespace brenhollow::test
