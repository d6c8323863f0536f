#pragma once

#include <QString>

class QCommandLineParser;

namespace brenhollow {

/// @brief What Qt's option parser found wrong, said as the programs say every other usage
/// error: lower case, no full stop, an option named as it is typed ("unknown option '--fast'",
/// "--address needs a value").
[[nodiscard]] QString commandLineProblem(const QCommandLineParser& parser);

} // namespace brenhollow
