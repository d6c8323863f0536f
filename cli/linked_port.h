#pragma once

#include "com_port.h"
#include "device_link.h"
#include "port_failure.h"
#include "time_source.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace brenhollow::cli {

/// @brief A port and the one link on it while it is open: opens it, waits for it and tries it
/// again as its failures allow, whatever its kind, and tells what became of it.
///
/// The port is made once and kept, so that a trace that follows it sees every try. Each open
/// gets a link of its own: what a closed port held never joins what the next open brings.
class LinkedPort final : public QObject
{
    Q_OBJECT

public:
    /// @brief How failures to open are taken.
    struct Rules
    {
        /// Whether a failure that may pass is waited out; without it the first failure ends.
        bool waits = false;
        /// The waits before a server that failed is tried again: the first, doubled with each
        /// failure in a row up to the most.
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds mostRetry{1000};
        /// After the port went: any failure but a busy port is waited out, as a device file
        /// may fail in other ways until the system has removed it.
        bool waitsOutAfterLoss = false;
        /// How long a port may take to open once begun (a name with no answer, a server that
        /// takes the connection and never sets the line); none for no limit. A port that waits
        /// tries again after it, as after a refusal; otherwise it has failed.
        std::optional<std::chrono::milliseconds> openLimit;
    };

    /// @brief After the server ends a connection that worked (as when another client takes
    /// the port), the first wait before the port is taken back, doubling each time it happens
    /// again, up to kMostDropWait; a connection kept for kDropsForgotten starts again.
    static constexpr std::chrono::milliseconds kFirstDropWait{5000};
    static constexpr std::chrono::milliseconds kMostDropWait{60000};
    static constexpr std::chrono::minutes kDropsForgotten{10};

    LinkedPort(std::unique_ptr<ComPort> port, Rules rules, DeviceLink::Handlers handlers,
               TimeSource& time, QObject* parent = nullptr);
    ~LinkedPort() override;

    [[nodiscard]] ComPort& port() const { return *m_port; }
    /// @brief The link while the port is open; null otherwise.
    [[nodiscard]] DeviceLink* link() const { return m_link.get(); }
    [[nodiscard]] bool isOpen() const { return m_state == State::Open; }
    /// @brief Whether failures that may pass are waited out (the rules' own).
    [[nodiscard]] bool waits() const { return m_rules.waits; }
    [[nodiscard]] bool trying() const
    {
        return m_state == State::Opening || m_state == State::Waiting;
    }
    /// @brief Who hears the packets and reports of every link from now on; returns who did
    /// until now, for a conversation that borrows the port for a while.
    DeviceLink::Handlers exchangeHandlers(DeviceLink::Handlers handlers);

    /// @brief Begins: opened(), or failed() when the rules give up, with waiting() and
    /// retrying() meanwhile.
    void open();
    /// @brief After lost(): opens again as that failure allows. Returns how long it waits
    /// first (zero: it tries now, or as soon as the system says the port may be there).
    std::chrono::milliseconds reopen(const PortFailure& lost);
    /// @brief Takes the open port as gone for @p failure (it cannot be sent to): closed, and
    /// lost() told, after this call.
    void drop(const PortFailure& failure);
    /// @brief Closes the port and ends every wait; nothing more is told.
    void close();
    /// @brief The waits before a failing server is tried again start from the first again:
    /// it has shown it works (a device answered through it).
    void resetRetries() { m_failuresInARow = 0; }
    [[nodiscard]] int failuresInARow() const { return m_failuresInARow; }
    /// @brief For a limit that is up before the port opened: why, as the port tells it.
    [[nodiscard]] PortFailure notOpenedWithin(std::chrono::milliseconds limit) const;

signals:
    void opened();
    /// @brief The port cannot be had by these rules; it is closed.
    void failed(const brenhollow::PortFailure& failure);
    /// @brief A failure that may pass: tried again once the system says the port changed.
    void waiting(const brenhollow::PortFailure& failure);
    /// @brief A failure that may pass: tried again in @p in.
    void retrying(const brenhollow::PortFailure& failure, std::chrono::milliseconds in);
    /// @brief The port was open and went; it is closed. reopen() or close() next.
    void lost(const brenhollow::PortFailure& failure);
    void notice(const QString& text);

private:
    enum class State
    {
        Closed,
        Opening,
        Waiting,
        Open,
        Lost
    };

    void tryOpen();
    void onReady();
    void onOpenFailed(const PortFailure& failure);
    void onLost(const QString& message, int errorNumber);
    void onOpenLimit();
    [[nodiscard]] std::chrono::milliseconds nextRetry();
    void dropLink();

    std::unique_ptr<ComPort> m_port;
    Rules m_rules;
    DeviceLink::Handlers m_handlers;
    TimeSource& m_time;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<Timer> m_retry;
    std::unique_ptr<Timer> m_limit;
    State m_state = State::Closed;
    std::optional<PortFailure> m_last;
    // How the port said it may come back when it went, until it is open again.
    std::optional<Retry> m_afterLoss;
    int m_failuresInARow = 0;
    int m_drops = 0;
    TimeSource::Clock::time_point m_openedAt{};
};

} // namespace brenhollow::cli
