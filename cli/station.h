#pragma once

#include "assignments.h"
#include "device_link.h"
#include "device_session.h"
#include "linked_port.h"
#include "time_source.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brenhollow {
class ComPort;
}

namespace brenhollow::cli {

/// @brief What came of one device a station wrote.
struct StationDevice
{
    /// 1 for the first device of the run.
    int number = 0;
    /// The report it answered with first: its settings before the write.
    Report old;
    WriteRequest given;
    /// As write would end on this device.
    Outcome outcome;
    /// From its first answer to the end of its write.
    std::chrono::milliseconds took{0};
};

/// @brief One port, one device after another: waits for the port and for a device to answer
/// it, writes the device the next settings and confirms them as write does, then waits until
/// that device is gone (the port goes, or two asks in a row get no report) before it waits for
/// the next.
///
/// A device that answers with settings already given (in this run or the journal) is taken
/// for the device they were given to and not written. Its port is kept open, and its lock held,
/// from one device to the next, for as long as the port is there; waiting for the port costs
/// nothing until the system says it may be there, and a present port is asked "^" once a
/// second, nothing else.
class Station final : public QObject
{
    Q_OBJECT

public:
    /// @brief The longest wait between tries at a server that keeps failing.
    static constexpr std::chrono::milliseconds kMostRetryWait{8000};

    enum class State
    {
        Starting,
        WaitingForPort,
        WaitingForDevice,
        Writing,
        WaitingForGone,
        Ended
    };
    enum class End
    {
        None,
        /// As many devices written as --count asked.
        Count,
        PlanDone,
        /// Address 255 given: no address is left.
        AddressesDone,
        /// The port cannot be used: busy, not a serial port, gone wrong; failure() says why.
        PortFailed,
        /// stop(): Ctrl+C, a signal, or output nobody takes.
        Stopped
    };

    Station(QString port, Assignments assignments, std::chrono::milliseconds timeout,
            std::optional<int> count, TimeSource& time, QObject* parent = nullptr);
    /// @brief The same on @p comPort, made for @p port's name elsewhere (a test's own port).
    Station(QString port, std::unique_ptr<ComPort> comPort, Assignments assignments,
            std::chrono::milliseconds timeout, std::optional<int> count, TimeSource& time,
            QObject* parent = nullptr);
    ~Station() override;

    /// @brief Runs before each frame is sent, with what the device had and what it is given;
    /// false stops the station there, with nothing sent (the address could not be recorded).
    using BeforeWrite = std::function<bool(const Report& old, const WriteRequest& given)>;
    void setBeforeWrite(BeforeWrite beforeWrite) { m_beforeWrite = std::move(beforeWrite); }

    void start();
    /// @brief Ends now: a write under way ends as "interrupted" (deviceDone comes first), the
    /// port is closed and its lock released.
    void stop();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] End end() const { return m_end; }
    [[nodiscard]] const QString& port() const { return m_portName; }
    [[nodiscard]] const Assignments& assignments() const { return m_assignments; }
    [[nodiscard]] int setDevices() const { return m_set; }
    [[nodiscard]] int failedDevices() const { return m_failed; }
    /// @brief The highest exit status of the devices not confirmed: 3, or 1 where the port
    /// failed under a write; 0 for none.
    [[nodiscard]] int worstStatus() const { return m_worst; }
    /// @brief For End::PortFailed: why, in the user's words, and the stable kind.
    [[nodiscard]] const QString& failure() const { return m_failure; }
    [[nodiscard]] FailureKind failureKind() const { return m_failureKind; }

    /// @brief What came back on the port since the wait for a device began: every byte, those
    /// of them that were not the line's echo, and whether the line echoes.
    struct Heard
    {
        std::uint64_t received = 0;
        std::uint64_t fromDevice = 0;
        bool echoes = false;
    };
    [[nodiscard]] Heard heardSinceWait() const;

signals:
    /// @brief The port is made, to be opened now: a trace follows it from here (a server's
    /// negotiation included). Once: the station keeps it from one open to the next.
    void portMade(brenhollow::ComPort& port);
    void waitingForPort();
    /// @brief Something the user should hear of once, that changes nothing of the run.
    void notice(const QString& text);
    /// @brief A server's port failed again (the connection dropped, refused, or turned away)
    /// with no device answering since the last try, or the server ended a connection that
    /// worked: the next try comes in @p in, a wait that doubles with each such failure. @p why
    /// is the failure in the user's words, without the port.
    void retrying(std::chrono::milliseconds in, const QString& why);
    /// @brief The server's port, which another client had taken, is this station's again.
    void takenBack();
    void waitingForDevice();
    /// @brief Once a second while no device answers: how many asks since the wait began got no
    /// answer, and how long it has asked.
    void unanswered(int asks, std::chrono::milliseconds asking);
    void answered(const brenhollow::Report& report);
    void writing(const brenhollow::Report& old, const brenhollow::cli::WriteRequest& settings,
                 int number);
    void deviceDone(const brenhollow::cli::StationDevice& device);
    void alreadySet(const brenhollow::Report& report, brenhollow::cli::Assignments::Given by);
    /// @brief The device in hand is gone; with @p portGone its port went with it.
    void gone(bool portGone);
    void ended();

private:
    void onOpened();
    void onPortFailed(const PortFailure& failure);
    void onRetrying(const PortFailure& failure, std::chrono::milliseconds in);
    void onLost(const PortFailure& failure);
    void onTick();
    void onReport(const Report& report);
    void onWritten();
    void takeAnswer(const Report& report);
    void ask();
    void enterWaitingForPort();
    void enterWaitingForDevice();
    void enterWaitingForGone();
    void portGone();
    void retryIn(std::chrono::milliseconds wait, const QString& message);
    void closePort();
    void finish(End end);

    QString m_portName;
    BeforeWrite m_beforeWrite;
    Assignments m_assignments;
    std::chrono::milliseconds m_timeout;
    std::optional<int> m_count;
    TimeSource& m_time;
    std::unique_ptr<Timer> m_tick;
    LinkedPort m_line;
    std::unique_ptr<DeviceSession> m_session;
    State m_state = State::Starting;
    End m_end = End::None;
    QString m_failure;
    FailureKind m_failureKind = FailureKind::None;
    bool m_portLost = false;
    // How the port went, for a write that was under way.
    std::optional<PortFailure> m_lost;
    // The server ended a connection that worked: the next try says why (another client, the
    // server gone, its device gone), and until then the device in hand is not called gone.
    bool m_serverDropped = false;
    bool m_deviceHeld = false;
    // Said once for a row of failed tries: a station that tries again says only when.
    bool m_waitSaid = false;
    // The device in hand: its last report, whether it answered since the last ask, and how
    // many asks in a row it has not.
    std::optional<Report> m_lastReport;
    bool m_answeredSinceAsk = false;
    int m_misses = 0;
    // Asks with no answer since the wait for a device began, and when it began.
    int m_unanswered = 0;
    TimeSource::Clock::time_point m_waitBegan{};
    // Where the link's counts stood when the wait began.
    const DeviceLink* m_linkAtWait = nullptr;
    std::uint64_t m_receivedAtWait = 0;
    std::uint64_t m_fedAtWait = 0;
    // The write under way.
    int m_number = 0;
    Report m_old;
    WriteRequest m_given;
    TimeSource::Clock::time_point m_answeredAt{};
    int m_written = 0;
    int m_set = 0;
    int m_failed = 0;
    int m_worst = 0;
};

} // namespace brenhollow::cli
