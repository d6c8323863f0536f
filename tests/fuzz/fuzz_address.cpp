// Server addresses as users type them, and any other port name: read or refused, never a
// crash; an address read names itself the same way once written as its identity; a hint is
// given only for a name that is no server's address.
#include "remote_address.h"

#include <cstdint>
#include <cstdlib>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString name =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString hint = serverNameHint(name);
    if (!isRemotePort(name))
        return 0;
    if (!hint.isEmpty() && !name.startsWith(QStringLiteral("telnet:"), Qt::CaseInsensitive)) {
        // a server's own scheme is never told to name itself otherwise
        if (name.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive) ||
            name.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive))
            std::abort();
    }
    const auto parsed = parseRemotePort(name);
    const auto* address = std::get_if<RemoteAddress>(&parsed);
    if (!address) {
        if (std::get<QString>(parsed).isEmpty())
            std::abort();
        return 0;
    }
    if (address->host.isEmpty() || address->port == 0)
        std::abort();
    const QString identity = remoteIdentity(*address);
    const auto again = parseRemotePort(identity);
    const auto* same = std::get_if<RemoteAddress>(&again);
    if (!same || remoteIdentity(*same) != identity)
        std::abort(); // its identity is no address, or another one
    return 0;
}
