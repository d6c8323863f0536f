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

    /// @brief From now on a signal ends the process at once with 128 + its number: for a
    /// program that holds nothing any more and only writes out what it has, where a full pipe
    /// or a stopped terminal would hold it for as long as the reader likes.
    void endAtOnce();

signals:
    void received(int signalNumber);

private:
    void drain();

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    QSocketNotifier* m_notifier = nullptr;
};

/// @brief The first of those signals received while a TerminationSignals is installed, 0 for
/// none: for work too long to wait for the event loop (a look at every process), which stops
/// when this turns non-zero.
[[nodiscard]] int terminationRequested();

} // namespace brenhollow
