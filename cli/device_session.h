#pragma once

#include "device_link.h"
#include "linked_port.h"
#include "port_failure.h"
#include "target.h"
#include "time_source.h"
#include "write_confirmation.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brenhollow::cli {

/// @brief The exit status of one port; the highest of all ports is the program's.
enum class Status
{
    Done = 0,
    Failed = 1,
    NoAnswer = 3
};

/// @brief What came of one port.
struct Outcome
{
    Status status = Status::Done;
    /// The last report the device gave, if it gave one.
    std::optional<int> address;
    std::optional<BusRate> rate;
    bool confirmed = false;
    /// What a write asked for.
    std::optional<WriteRequest> wanted;
    /// For the user, in plain words; empty when done.
    QString error;
    /// For scripts; None when done.
    FailureKind kind = FailureKind::None;
    /// Every byte that came back, what the line echoed included, and the whole reports.
    std::uint64_t bytesIn = 0;
    int reports = 0;
};

/// @brief How often a write asks during the first second after its frame.
inline constexpr std::chrono::milliseconds kFollowUp{50};

/// @brief The conversation with one device on its own port: read its settings, or write them
/// and confirm both, asking again every second until the time is up.
///
/// Only whole reports count, in the order the device sent them. A write is confirmed by a
/// report that began after the last frame was sent and carries both settings written; a report
/// with anything else sends the frame again. On a line that has not yet shown whether it
/// echoes, a write asks once before its frame: the answer shows it, so that the report that
/// confirms is taken as it comes rather than held as a possible echo.
///
/// A device that does not answer or confirm in time is told apart by what came back: nothing,
/// bytes that are no report, half reports, the line's echo, or reports of other settings.
///
/// With @p waitForPort, a port that does not exist yet, or that the system has not yet given
/// this user's rights, is waited for within the same limit, as the system tells of changes to
/// its folder.
///
/// Runs on the event loop of the thread that made it; several run side by side. Its clock and
/// timers come from @p time.
class DeviceSession final : public QObject
{
    Q_OBJECT

public:
    DeviceSession(QString port, std::optional<WriteRequest> write,
                  std::chrono::milliseconds timeout, TimeSource& time, QObject* parent = nullptr,
                  bool waitForPort = false);
    /// @brief The same on @p comPort, made for @p port's name elsewhere (a test's own port).
    DeviceSession(QString port, std::unique_ptr<ComPort> comPort, std::optional<WriteRequest> write,
                  std::chrono::milliseconds timeout, TimeSource& time, QObject* parent = nullptr,
                  bool waitForPort = false);
    /// @brief A write on a port that is open already and stays open when it is done, as a
    /// station keeps its port from one device to the next: it talks through that port's link,
    /// and with it what the line has proven of itself. @p name is the port as the user gave it.
    DeviceSession(LinkedPort& openPort, QString name, WriteRequest write,
                  std::chrono::milliseconds timeout, TimeSource& time, QObject* parent = nullptr);
    ~DeviceSession() override;

    /// @brief The port, for a trace to follow before the session starts.
    [[nodiscard]] ComPort& comPort() { return m_line->port(); }

    void start();

    [[nodiscard]] const QString& port() const { return m_portName; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] const Outcome& outcome() const { return m_outcome; }
    /// @brief Whole seconds left, rounded up.
    [[nodiscard]] qint64 secondsLeft() const;
    /// @brief Bytes taken from the device, and handed to the port for it, so far.
    [[nodiscard]] std::uint64_t receivedBytes() const;
    [[nodiscard]] std::uint64_t sentBytes() const { return m_sentBytes; }

signals:
    void done();
    /// @brief Once a second while it waits for the device, or for its port to appear.
    void waiting();
    /// @brief Something the user should hear of once, that changes no outcome.
    void notice(const QString& text);

private:
    DeviceSession(QString port, std::unique_ptr<LinkedPort> ownPort, LinkedPort* openPort,
                  std::optional<WriteRequest> write, std::chrono::milliseconds timeout,
                  TimeSource& time, QObject* parent);
    [[nodiscard]] bool borrowed() const { return !m_ownLine; }
    [[nodiscard]] DeviceLink* link() const { return m_line->link(); }
    [[nodiscard]] DeviceLink::Handlers handlers();
    void sendFrame();
    void onReport(const Report& report);
    void onTimeUp();
    void onOpened();
    void poll();
    void ask();
    [[nodiscard]] WriteConfirmation::Settings wanted() const;
    void send(std::string_view bytes);
    void finish(Status status, QString error = {}, FailureKind kind = FailureKind::None);
    void finish(const PortFailure& failure) { finish(Status::Failed, failure.text, failure.kind); }

    QString m_portName;
    std::optional<WriteRequest> m_write;
    std::chrono::milliseconds m_timeout;
    // The port its name leads to, or one lent to it open.
    std::unique_ptr<LinkedPort> m_ownLine;
    LinkedPort* m_line = nullptr;
    // Who heard the lent link before this session: theirs again when it ends.
    DeviceLink::Handlers m_lenderHandlers;
    // A write on a line that has not proven itself asks first: the frame goes once the
    // device has answered (and the line with it), or at the next poll without an answer.
    bool m_frameDue = false;
    // What a lent link had counted before this session.
    std::uint64_t m_receivedBefore = 0;
    std::uint64_t m_fedBefore = 0;
    WriteConfirmation m_confirmation;
    TimeSource& m_time;
    std::unique_ptr<Timer> m_poll;
    std::unique_ptr<Timer> m_timer;
    bool m_finished = false;
    std::uint64_t m_sentBytes = 0;
    Outcome m_outcome;
    bool m_opened = false;
    TimeSource::Clock::time_point m_startedAt{};
    // When it last said it waits for the device.
    TimeSource::Clock::time_point m_waitingSaid{};
    // What came in while the port was open, kept when the link goes with it.
    std::optional<std::uint64_t> m_receivedAtEnd;
    // Packets with a number in them, whole reports or not.
    int m_addressPackets = 0;
    int m_ratePackets = 0;
};

} // namespace brenhollow::cli
