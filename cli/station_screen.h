#pragma once

#include "output.h"
#include "status_line.h"

#include <QJsonObject>
#include <QString>

namespace brenhollow::cli {

/// @brief A station's messages for people: on a terminal one status line rewritten in place,
/// with the records above it; elsewhere a line each. With --json the records are events.
class StationScreen
{
public:
    StationScreen(Output& output, bool json, bool statusLine, bool quiet)
        : m_output(output), m_line(output, statusLine && !quiet, 76), m_json(json), m_quiet(quiet)
    {}

    void status(const QString& text, bool bell = false);
    /// @brief Whether status() rewrites a line in place (else each is a line of its own).
    [[nodiscard]] bool statusInPlace() const { return m_line.onTerminal(); }
    /// @brief A line for the record, above the status line.
    void record(const QString& line);
    void event(const QString& name, const QJsonObject& fields);
    /// @brief What went wrong: said whatever --quiet says.
    void message(const QString& text);
    /// @brief What the user may like to hear of, and --quiet leaves out.
    void notice(const QString& text);
    void clear() { m_line.clear(); }

private:
    Output& m_output;
    StatusLine m_line;
    bool m_json;
    bool m_quiet;
};

} // namespace brenhollow::cli
