#include "port_claims.h"
#include "port_claims_look.h"

// A system that shows no other process's descriptors: lock files are all there is to go by,
// and nobody is found holding a device without one.
namespace brenhollow::port_claims {

QString commandName(long long)
{
    return {};
}

std::optional<bool> hasDeviceOpen(long long, const QString&)
{
    return std::nullopt;
}

SharedLook::SharedLook() = default;
SharedLook::~SharedLook() = default;

DeviceSearch deviceOpenElsewhere(const QString&)
{
    return {};
}

} // namespace brenhollow::port_claims
