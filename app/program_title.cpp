#include "program_title.h"

namespace brenhollow {

QString programTitle(const QString& executablePath)
{
    // Either separator: the rule is the same for a path written the Windows way.
    const auto slash =
        std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(slash + 1);
    const auto dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

} // namespace brenhollow
