#include "program_title.h"

namespace brenhollow {

QString programTitle(const QString& executablePath)
{
    // applicationFilePath() separates with "/" on every platform.
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    const auto dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

} // namespace brenhollow
