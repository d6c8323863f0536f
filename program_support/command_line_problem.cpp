/*
 * Turns what Qt's option parser rejects, and options given more than once, into short messages for
 * the user. Both functions read a parser that has already parsed, and share one helper that puts
 * the dashes back.
 */
#include "command_line_problem.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>

namespace brenhollow {
namespace {

// An option's name as it is typed: "-h", "--address".
QString typed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QString commandLineProblem(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        return QStringLiteral("unknown option '%1'").arg(typed(unknown.front()));
    }
    QString text = parser.errorText();
    // The captured name keeps its dashes: "Missing value after '--address'." becomes "--address
    // needs a value".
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
        // Qt lists a name for each time an option was given, so -a and --address of one option
        // count as two.
        const auto times = std::count_if(given.cbegin(), given.cend(), [&](const QString& name) {
            return option.names().contains(name);
        });
        if (times > 1)
            return QStringLiteral("%1 is given twice: say it once")
                .arg(typed(option.names().back()));
    }
    return {};
}

} // namespace brenhollow
