#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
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

} // namespace brenhollow::test
