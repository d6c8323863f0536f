/*
 * Exports C-named entry points that build a network port from its name and report the build id.
 */
#include "network_module.h"
#include "remote_com_port.h"

using namespace brenhollow;

// Named as network_module.h says the program looks for them.

extern "C" Q_DECL_EXPORT ComPort* brenhollow_make_network_port(const QString& name)
{
    const auto parsed = parseRemotePort(name);
    if (const auto* address = std::get_if<RemoteAddress>(&parsed))
        return new RemoteComPort(*address, name);
    // The name did not parse to a remote address.
    return nullptr;
}

extern "C" Q_DECL_EXPORT const char* brenhollow_network_build_id()
{
    return BRENHOLLOW_BUILD_ID;
}
