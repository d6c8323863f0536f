#pragma once

#include <QObject>
#include <QScopedValueRollback>
#include <functional>

namespace brenhollow {

/// @brief How a port hands on what it received: never while one of its listeners or a write of
/// its own is running (a report's box stays open inside a listener), and what came meanwhile
/// right after, from the event loop, even if no further byte comes.
class DeliveryGate
{
public:
    /// @p deliver reads what waits and hands it on; @p waiting says whether anything waits.
    /// Queued deliveries run on @p context's thread and end with it.
    DeliveryGate(QObject* context, std::function<void()> deliver, std::function<bool()> waiting)
        : m_context(context), m_deliver(std::move(deliver)), m_waiting(std::move(waiting))
    {}

    [[nodiscard]] bool busy() const { return m_busy > 0; }
    /// @brief While the result lives, nothing is delivered.
    [[nodiscard]] QScopedValueRollback<int> hold()
    {
        return QScopedValueRollback<int>(m_busy, m_busy + 1);
    }

    /// @brief Delivers what waits, unless busy: then it waits for a later delivery.
    void deliver()
    {
        m_scheduled = false;
        if (busy())
            return;
        const auto held = hold();
        m_deliver();
    }

    /// @brief A delivery from the event loop, if anything waits and none is due yet.
    void schedule()
    {
        if (m_scheduled || !m_waiting())
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(
            m_context, [this] { deliver(); }, Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    std::function<void()> m_deliver;
    std::function<bool()> m_waiting;
    int m_busy = 0;
    bool m_scheduled = false;
};

} // namespace brenhollow
