#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

class QFile;

namespace brenhollow {

class ComPort;

/// @brief One side of the conversation, seen from the program that traces it.
enum class TraceDirection
{
    Out,
    In
};

/// @brief What a trace line carries: the device's bytes, the port's own talk with a server it
/// goes through (in words), or bytes the server itself sent. Scripts that read the device's
/// bytes take only the first.
enum class TraceKind
{
    Device,
    Control,
    Server
};

/// @brief How a trace line tells its time.
enum class TraceClock
{
    SinceStart, ///< milliseconds since the trace began
    Wall        ///< and the wall clock in UTC, ISO 8601 with milliseconds and "Z"
};

/// @brief @p bytes as a trace shows them: printable ASCII as it is, every other byte and the
/// backslash as "\xNN", so that noise, NUL, CR and 0xFF are seen and no chunk breaks a line.
[[nodiscard]] QByteArray tracedBytes(std::string_view bytes);

/// @brief One chunk as a trace line, without its line end: "TIME PORT out|in BYTES", or a
/// compact JSON object {"t":…,"port":…,"dir":…,"bytes":…}. TIME is @p milliseconds since the
/// trace began, or @p wallClock where it is given; JSON has "t" always, and "time" for the wall
/// clock. A control line is "TIME PORT ctl out|in WORDS" ({…,"ctl":WORDS}), a server's bytes
/// "TIME PORT srv in BYTES" ({…,"server":BYTES}).
[[nodiscard]] QByteArray traceLine(qint64 milliseconds, const QByteArray& wallClock,
                                   const QString& port, TraceDirection direction,
                                   std::string_view bytes, bool json,
                                   TraceKind kind = TraceKind::Device);

/// @brief Every chunk a program sends and receives, written in time order from a thread of its
/// own, so that a slow or stuck output holds up no port.
///
/// Lines wait in memory for the output; past kMostQueued bytes (what each line costs in memory,
/// and what is on its way to the output, counted) they are dropped, and counted in a line of
/// their own once the output takes lines again.
class WireTrace final
{
public:
    static constexpr std::size_t kMostQueued = 16 * 1024 * 1024;

    /// @brief Takes @p output, open for writing; it is written only from the trace's thread.
    WireTrace(std::unique_ptr<QFile> output, TraceClock clock, bool json,
              std::size_t mostQueued = kMostQueued);
    /// @brief Waits for what is queued, as finish() does.
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    /// @brief Queues one chunk; never waits for the output.
    void record(const QString& port, TraceDirection direction, std::string_view bytes,
                TraceKind kind = TraceKind::Device);
    /// @brief Every chunk @p port sends and receives, and its talk with a server, under the
    /// name @p name, from now on.
    void follow(ComPort& port, const QString& name);
    /// @brief Waits until everything queued is written or the output failed; records nothing
    /// after. With @p limit, waits that long at most: an output that takes nothing (a pipe
    /// nobody reads, a stopped terminal) is then left to the trace's thread, which the process
    /// does not wait for, and false comes back.
    bool finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    /// @brief The output's first failure, empty while none.
    [[nodiscard]] QString failure() const;

private:
    // What the trace's thread uses: its own, so that a thread left to a stuck output never
    // outlives what it reads.
    struct Shared
    {
        std::unique_ptr<QFile> output;
        bool json = false;
        std::size_t mostQueued = 0;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable written;
        std::deque<QByteArray> queue;
        // What the queue and the batch being written cost in memory.
        std::size_t queued = 0;
        std::uint64_t dropped = 0;
        bool finishing = false;
        bool done = false;
        QString failure;
    };
    static void writeAll(Shared& shared);

    TraceClock m_clock;
    QElapsedTimer m_started;
    std::shared_ptr<Shared> m_shared;
    std::thread m_writer;
};

} // namespace brenhollow
