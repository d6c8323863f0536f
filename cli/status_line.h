#pragma once

#include "output.h"

#include <QByteArray>
#include <QString>

namespace brenhollow::cli {

/// @brief The one line at the bottom of a terminal that says what a run waits for, rewritten
/// in place on standard error, with what the run records written above it. Off a terminal it
/// shows nothing.
class StatusLine
{
public:
    /// @p width: the longest text shown; longer ones are cut with "…".
    StatusLine(Output& output, bool onTerminal, qsizetype width)
        : m_output(output), m_onTerminal(onTerminal), m_width(width)
    {}

    [[nodiscard]] bool onTerminal() const { return m_onTerminal; }
    void show(const QString& text, bool bell = false);
    void clear();
    /// @brief @p bytes to standard output, the line taken away meanwhile and shown again
    /// after them.
    void above(const QByteArray& bytes);

private:
    Output& m_output;
    bool m_onTerminal;
    qsizetype m_width;
    QByteArray m_shown;
};

} // namespace brenhollow::cli
