/*
 * Words usage errors for the user from what a QCommandLineParser holds after parsing.
 * commandLineProblem() names the first unknown option, else rewords the parser's own error text;
 * repeatedOption() returns an empty string when nothing is repeated.
 */
#include "command_line_problem.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>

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
    // The captured name already has its dashes, so none are added. A message worded otherwise
    // falls through to the general tidying below.
    static const QRegularExpression missingValue(QStringLiteral("^Missing value after '(.+)'\\.$"));
    if (const auto match = missingValue.match(text); match.hasMatch())
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString repeatedOption(const QCommandLineParser& parser, const QList<QCommandLineOption>& options)
{
    const QStringList given = parser.optionNames();
    for (const QCommandLineOption& option : options) {
        // The parser lists a name for each time an option was typed, so counting all its names
        // catches "-p" followed by "--port" as two.
        const auto times = std::count_if(given.cbegin(), given.cend(), [&](const QString& name) {
            return option.names().contains(name);
        });
        if (times > 1) {
            const QString name = option.names().back();
            return QStringLiteral("%1%2 is given twice: say it once")
                .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
        }
    }
    return {};
}

} // namespace brenhollow
