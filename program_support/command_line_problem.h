#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

namespace brenhollow {

/// @brief What Qt's option parser found wrong, said as the programs say every other usage
/// error: lower case, no full stop, an option named as it is typed ("unknown option '--fast'",
/// "--address needs a value").
[[nodiscard]] QString commandLineProblem(const QCommandLineParser& parser);

/// @brief "--address is given twice" when an option of @p options was given more than once
/// (under any of its names), which Qt would take as the last one silently; empty otherwise.
[[nodiscard]] QString repeatedOption(const QCommandLineParser& parser,
                                     const QList<QCommandLineOption>& options);

} // namespace brenhollow
