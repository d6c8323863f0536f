#include "output.h"

#include "command_line.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace brenhollow::cli {

Output::Output()
{
    connect(&m_out, &StreamOutput::failed, this, &Output::failed);
    connect(&m_err, &StreamOutput::failed, this, &Output::failed);
}

void Output::message(const QString& text)
{
    m_err.put(("brenhollow-cli: " + text + u'\n').toLocal8Bit());
}

int Output::refused(const QString& problem, bool json, bool offerHelp)
{
    return refused(UsageError{problem}, json, offerHelp);
}

int Output::refused(const UsageError& error, bool json, bool offerHelp)
{
    // A problem of several lines (a plan's bad lines) says each on its own: a message each,
    // and for a script an object each, which it can pick out by its line.
    const QStringList problems = error.problem.split(u'\n');
    for (qsizetype i = 0; i < problems.size(); ++i) {
        if (json) {
            QJsonObject object{{QStringLiteral("error"), problems[i]},
                               {QStringLiteral("kind"), QStringLiteral("usage")}};
            if (const int line = error.lines.value(i); line > 0)
                object.insert(QStringLiteral("line"), line);
            m_out.put(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        }
        message(problems[i]);
    }
    if (offerHelp)
        m_err.put("Try 'brenhollow-cli --help'.\n");
    return finish(2);
}

int Output::finish(int status, std::optional<std::chrono::milliseconds> limit)
{
    // The limit is for both streams together.
    const QDeadlineTimer end =
        limit ? QDeadlineTimer(*limit) : QDeadlineTimer(QDeadlineTimer::Forever);
    m_out.drain(limit);
    if (m_out.failure() != 0) {
        m_err.put(QByteArray("brenhollow-cli: could not write the results (") +
                  std::strerror(m_out.failure()) + ")\n");
        status = 1;
    }
    m_err.drain(end.isForever() ? std::nullopt
                                : std::optional(std::chrono::ceil<std::chrono::milliseconds>(
                                      end.remainingTimeAsDuration())));
    return m_err.failure() != 0 ? 1 : status;
}

} // namespace brenhollow::cli
