#include "port_watcher.h"

// Systems whose watcher Qt keeps to itself: what it cannot watch, addPaths says.
namespace brenhollow {

std::optional<QString> PortWatcher::systemWillNotWatch(const QStringList&)
{
    return std::nullopt;
}

} // namespace brenhollow
