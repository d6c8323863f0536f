#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace brenhollow {

/// @brief SIGTERM, SIGINT and SIGHUP as a Qt signal on the thread that owns this object, so
/// that a program ends the way its own close path does: ports closed, lock files gone.
///
/// The handler only writes the signal's number to a pipe that the event loop watches. One
/// instance at a time; the previous handlers come back when it is destroyed. A set-up that
/// fails throws std::runtime_error saying what failed and why. Does nothing where there are no
/// such signals.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signalNumber);

private:
    void drain();

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace brenhollow
