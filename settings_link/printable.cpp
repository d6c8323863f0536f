#include "printable.h"

namespace brenhollow {
namespace {

constexpr qsizetype kMostShown = 120;

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Marks that change how the text around them shows without showing themselves: the direction
// overrides and isolates (U+202E turns what follows around), zero-width marks, the line and
// paragraph separators.
bool isInvisibleMark(char16_t c)
{
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xfeff || c == 0x061c;
}

} // namespace

QString escapedControls(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (isInvisibleMark(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString shownName(const QString& name)
{
    const QString shown = escapedControls(name);
    if (shown.size() <= kMostShown)
        return shown;
    return shown.left(kMostShown - 40) + u'…' + shown.right(39);
}

} // namespace brenhollow
