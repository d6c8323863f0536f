#pragma once

#include "stream_output.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace brenhollow::cli {

struct UsageError;

/// @brief The run's standard output and error, the one way the companion writes to either:
/// what a stream takes goes now, the rest waits in order (a full pipe holds up nothing), and
/// a result that never reached its reader does not end the run as a success.
class Output final : public QObject
{
    Q_OBJECT

public:
    Output();

    void out(const QByteArray& bytes) { m_out.put(bytes); }
    void err(const QByteArray& bytes) { m_err.put(bytes); }
    /// @brief One of the program's own lines on standard error: "brenhollow-cli: TEXT".
    void message(const QString& text);
    /// @brief Bytes still waiting for standard output's reader.
    [[nodiscard]] qsizetype outPending() const { return m_out.pending(); }

    /// @brief The command line, a plan or a file it names cannot be used, and nothing is sent:
    /// said in the usage style, with --json also as an object a script reads; help is offered
    /// for a command line that is wrong (@p offerHelp), not for a file's content. Returns the
    /// exit status.
    int refused(const QString& problem, bool json, bool offerHelp);
    /// @brief The same for each of the error's problems: with --json one usage object each,
    /// with the plan's line where it names one.
    int refused(const UsageError& error, bool json, bool offerHelp);

    /// @brief Writes out what waits for standard output's reader, for @p limit at most: what a
    /// run records comes before what it says last on standard error.
    void drainOut(std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        m_out.drain(limit);
    }
    /// @brief Writes out what waits (for @p limit at most) and returns @p status, or 1 when
    /// some of the run's output could not be written.
    int finish(int status, std::optional<std::chrono::milliseconds> limit = std::nullopt);

signals:
    /// @brief A stream's reader is gone (a closed pipe): the run should stop.
    void failed();

private:
    StreamOutput m_out{1};
    StreamOutput m_err{2};
};

} // namespace brenhollow::cli
