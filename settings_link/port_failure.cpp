/*
 * Gives each failure kind other than None a fixed word for scripts, and None an empty string.
 */
#include "port_failure.h"

namespace brenhollow {

QLatin1String failureKindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::Missing:
        return QLatin1String("missing");
    case FailureKind::Busy:
        return QLatin1String("busy");
    case FailureKind::Unchecked:
        return QLatin1String("unchecked");
    case FailureKind::Permission:
        return QLatin1String("permission");
    case FailureKind::Silent:
        return QLatin1String("silent");
    case FailureKind::Noise:
        return QLatin1String("noise");
    case FailureKind::Partial:
        return QLatin1String("partial");
    case FailureKind::Echo:
        return QLatin1String("echo");
    case FailureKind::Refused:
        return QLatin1String("refused");
    case FailureKind::Lost:
        return QLatin1String("lost");
    case FailureKind::Interrupted:
        return QLatin1String("interrupted");
    case FailureKind::Failed:
        // Leaves the switch to share the return below, which also catches a value outside the
        // enumerators. With no default label, a compiler can warn when a new kind has no case
        // here.
        break;
    }
    return QLatin1String("failed");
}

} // namespace brenhollow
