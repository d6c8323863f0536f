#include "status_line.h"

namespace brenhollow::cli {

void StatusLine::show(const QString& text, bool bell)
{
    if (!m_onTerminal)
        return;
    // A record still on its way to the terminal would land in the middle of the line: the
    // line waits for the next change.
    if (m_output.outPending() > 0) {
        m_shown.clear();
        return;
    }
    const QString cut = text.size() > m_width ? text.left(m_width - 1) + u'…' : text;
    m_shown = "\r\033[Kbrenhollow-cli: " + cut.toLocal8Bit();
    m_output.err(m_shown + (bell ? "\a" : ""));
}

void StatusLine::clear()
{
    if (!m_shown.isEmpty())
        m_output.err("\r\033[K");
    m_shown.clear();
}

void StatusLine::above(const QByteArray& bytes)
{
    const QByteArray shown = m_shown;
    clear();
    m_output.out(bytes);
    if (!shown.isEmpty() && m_output.outPending() == 0) {
        m_shown = shown;
        m_output.err(shown);
    }
}

} // namespace brenhollow::cli
