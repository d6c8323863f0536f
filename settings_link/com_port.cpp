/*
 * Supplies the defaults for a port that opens at once: the outcome of open() becomes a signal, and
 * failures become texts led by the port's shown name, none of them to be retried.
 */
#include "com_port.h"

#include "printable.h"

namespace brenhollow {

void ComPort::startOpening()
{
    try {
        open();
    } catch (const PortError& error) {
        emit openFailed(failure(Stage::Opening, error));
        return;
    }
    // Outside the try, so that only what open() throws counts as a failed opening.
    emit ready();
}

PortFailure ComPort::failure(Stage stage, const QString& message, int errorNumber,
                             const QString&) const
{
    return {stage == Stage::Lost ? FailureKind::Lost : FailureKind::Failed, errorNumber,
            shownName(port()) + QStringLiteral(": ") + message, Retry::Never};
}

PortFailure ComPort::notOpenedWithin(const QString& seconds, const PortFailure* last) const
{
    // An earlier failure keeps its kind and number; "busy" after 5 seconds reads "busy; waited 5
    // s".
    if (last)
        return {last->kind, last->errorNumber,
                last->text + QStringLiteral("; waited %1 s").arg(seconds), Retry::Never};
    return {FailureKind::Failed, 0,
            shownName(port()) + QStringLiteral(": did not open within %1 s").arg(seconds),
            Retry::Never};
}

} // namespace brenhollow
