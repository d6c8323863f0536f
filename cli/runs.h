#pragma once

#include "command_line.h"
#include "output.h"
#include "wire_trace.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// What each command does, from its checked command line to its exit status.
namespace brenhollow::cli {

/// @brief How long a run stopped by a signal still writes out what it has (the man page says
/// so), all its outputs together.
inline constexpr std::chrono::milliseconds kDrainAfterSignal{2000};

/// @brief The drain's time from now on, shared by every output that still writes out: none
/// for no limit (a run that was not stopped).
class DrainTime
{
public:
    explicit DrainTime(bool stopped)
        : m_end(stopped ? QDeadlineTimer(kDrainAfterSignal)
                        : QDeadlineTimer(QDeadlineTimer::Forever))
    {}
    [[nodiscard]] std::optional<std::chrono::milliseconds> left() const
    {
        if (m_end.isForever())
            return std::nullopt;
        return std::chrono::ceil<std::chrono::milliseconds>(m_end.remainingTimeAsDuration());
    }

private:
    QDeadlineTimer m_end;
};

int runPorts(const Invocation& invocation, Output& output);
/// @brief read and write: every port at once, each its own conversation.
int runSessions(Invocation invocation, Output& output);
int runStation(const Invocation& invocation, Output& output);

/// @brief The plan's text, from @p file or standard input ("-"); none, with @p problem, when
/// it cannot be read.
[[nodiscard]] std::optional<QByteArray> readPlan(const QString& file, QString& problem);
/// @brief The trace --trace asks for; none, with @p problem, when its file cannot be opened.
[[nodiscard]] std::unique_ptr<WireTrace> openTrace(const Invocation& invocation, QString& problem);

} // namespace brenhollow::cli
