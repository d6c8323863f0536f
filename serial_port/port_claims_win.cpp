#include "port_claims.h"

// Windows opens ports exclusively by itself: no lock files, and no process holds a port that
// this program could open.
namespace brenhollow::port_claims {

State inspect(const QString&)
{
    return State::Absent;
}

std::optional<QString> heldElsewhere(const QString&, const QString&)
{
    return std::nullopt; // Windows opens ports exclusively by itself
}

std::optional<Holder> findHolder(const QString&, const QString&)
{
    return std::nullopt;
}

SharedLook::SharedLook() = default;
SharedLook::~SharedLook() = default;

DeviceSearch deviceOpenElsewhere(const QString&)
{
    return {};
}

HolderSearch deviceHolder(const QString&)
{
    return {};
}

} // namespace brenhollow::port_claims
