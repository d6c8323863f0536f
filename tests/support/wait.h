#pragma once

#include <QDeadlineTimer>
#include <QTest>
#include <chrono>

namespace brenhollow::test {

/// Runs the event loop until @p done holds or the time is up; says which.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate done,
                           std::chrono::milliseconds limit = std::chrono::seconds{5})
{
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

/// Lets the event loop run for a while, for checking that something does not happen.
inline void settle(std::chrono::milliseconds span = std::chrono::milliseconds{100})
{
    QTest::qWait(static_cast<int>(span.count()));
}

} // namespace brenhollow::test
