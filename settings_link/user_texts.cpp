/*
 * Builds the port-failure texts that carry a value: an error number or a port name.
 */
#include "user_texts.h"

namespace brenhollow::texts {

QString withErrorCode(QLatin1String text, int errorNumber)
{
    // With kPortLost and 5: "The com port was lost (win error code: 5)".
    return QStringLiteral("%1 (win error code: %2)").arg(text).arg(errorNumber);
}

QString cannotOpenPort(const QString& portName)
{
    return QLatin1String("Can not open com port!\rClose any application that use ") + portName +
           QLatin1String("\ror change Com port.");
}

} // namespace brenhollow::texts
