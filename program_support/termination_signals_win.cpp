#include "termination_signals.h"

#include <QSocketNotifier>

// Windows has no such signals: the console's Ctrl+C ends the process as it always has.
namespace brenhollow {

struct TerminationSignals::Saved
{
};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::endAtOnce() {}
void TerminationSignals::drain() {}

int terminationRequested()
{
    return 0;
}

} // namespace brenhollow
