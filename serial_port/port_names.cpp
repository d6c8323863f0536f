/*
 * Splits server names from local ones and hands each kind to the code that knows it.
 */
#include "port_names.h"

#include "device_names.h"
#include "printable.h"
#include "remote_address.h"

namespace brenhollow::port_names {

std::optional<QString> problem(const QString& name)
{
    // Local names get no check here; a wrong one shows only when the port is opened.
    if (!isRemotePort(name))
        return std::nullopt;
    const auto parsed = parseRemotePort(name);
    if (const auto* why = std::get_if<QString>(&parsed))
        return *why;
    return std::nullopt;
}

QString identity(const QString& name)
{
    if (isRemotePort(name)) {
        const auto parsed = parseRemotePort(name);
        if (const auto* address = std::get_if<RemoteAddress>(&parsed))
            return remoteIdentity(*address);
        // A malformed server name has no address to normalise, so it stands for itself, letter
        // case included.
        return name;
    }
    return device_names::identity(device_names::systemLocation(name));
}

QString waitingText(const QString& name)
{
    if (isRemotePort(name))
        return QStringLiteral("waiting for the server at %1").arg(shownName(name));
    return QStringLiteral("waiting for %1 to appear").arg(shownName(name));
}

} // namespace brenhollow::port_names
