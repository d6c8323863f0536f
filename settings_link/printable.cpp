#include "printable.h"

namespace brenhollow {
namespace {

constexpr qsizetype kMostShown = 120;

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString escapedControls(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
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
