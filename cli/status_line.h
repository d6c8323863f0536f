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
    /// @p width: the longest text shown where the terminal does not say how wide it is. A text
    /// longer than the line is cut in its middle with "…": its end (the count, the seconds)
    /// stays.
    StatusLine(Output& output, bool onTerminal, qsizetype width)
        : m_output(output), m_onTerminal(onTerminal), m_width(width)
    {}

    /// @brief @p text cut to @p width characters as the line shows it.
    [[nodiscard]] static QString fitted(const QString& text, qsizetype width);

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
