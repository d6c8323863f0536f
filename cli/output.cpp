#include "output.h"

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
    if (json) {
        const QJsonObject object{{QStringLiteral("error"), problem},
                                 {QStringLiteral("kind"), QStringLiteral("usage")}};
        m_out.put(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
    // A problem of several lines (a plan's bad lines) says each as one message.
    for (const QString& line : problem.split(u'\n'))
        message(line);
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
