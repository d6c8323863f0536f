#include "command_line_problem.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace brenhollow {

QString commandLineProblem(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        return QStringLiteral("unknown option '%1%2'")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    QString text = parser.errorText();
    static const QRegularExpression missingValue(QStringLiteral("^Missing value after '(.+)'\\.$"));
    if (const auto match = missingValue.match(text); match.hasMatch())
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace brenhollow
