/*
 * Sends each kind of message where the run's options want it. Status texts rewrite one line or,
 * off a terminal, go out singly; record and event take turns by --json, so a caller may call both.
 */
#include "station_screen.h"

#include "station_report.h"

#include <QDateTime>

namespace brenhollow::cli {

void StationScreen::status(const QString& text, bool bell)
{
    if (m_quiet)
        return;
    if (m_line.onTerminal())
        m_line.show(text, bell);
    else
        m_output.message(text);
}

void StationScreen::record(const QString& line)
{
    if (!m_json)
        m_line.above((line + u'\n').toLocal8Bit());
}

void StationScreen::event(const QString& name, const QJsonObject& fields)
{
    if (m_json)
        m_line.above(eventLine(name, fields, QDateTime::currentDateTimeUtc()));
}

void StationScreen::message(const QString& text)
{
    // Otherwise the message would start at the end of the status line.
    m_line.clear();
    m_output.message(text);
}

void StationScreen::notice(const QString& text)
{
    if (!m_quiet)
        message(text);
}

} // namespace brenhollow::cli
