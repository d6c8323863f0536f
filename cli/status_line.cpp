#include "status_line.h"

#include "terminal.h"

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
    static constexpr QLatin1String kLead("brenhollow-cli: ");
    // One column short of the terminal: a line that fills it wraps on some terminals.
    const int columns = terminalColumns(2);
    const qsizetype width = columns > 0 ? columns - kLead.size() - 1 : m_width;
    m_shown = "\r\033[K" + (kLead + fitted(text, width)).toLocal8Bit();
    m_output.err(m_shown + (bell ? "\a" : ""));
}

namespace {

// @p text with @p count characters from @p from on given way to "…", never half a character
// that takes two.
QString cutOut(const QString& text, qsizetype from, qsizetype count)
{
    qsizetype end = from + count;
    if (from > 0 && text.at(from - 1).isHighSurrogate())
        --from;
    if (end < text.size() && text.at(end).isLowSurrogate())
        ++end;
    return text.left(from) + u'…' + text.mid(end);
}

} // namespace

QString StatusLine::fitted(const QString& text, qsizetype width)
{
    if (text.size() <= width)
        return text;
    if (width < 2)
        return text.left(std::max<qsizetype>(width, 0));
    const qsizetype excess = text.size() - width + 1; // the "…" takes one
    // The longest word gives way in its middle, a port's long name most often: what the line
    // waits for and its count stay whole.
    qsizetype start = 0;
    qsizetype longest = 0;
    qsizetype longestAt = 0;
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text.at(at).isSpace()) {
            if (at - start > longest) {
                longest = at - start;
                longestAt = start;
            }
            start = at + 1;
        }
    }
    constexpr qsizetype kKeptOfAWord = 12;
    if (longest - excess >= kKeptOfAWord)
        return cutOut(text, longestAt + (longest - excess) / 2, excess);
    // Else the middle of the whole: its start says what it waits for, its end how long.
    const qsizetype head = (width - 1) / 3;
    return cutOut(text, head, excess);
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
