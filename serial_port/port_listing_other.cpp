/*
 * Turns each port Qt enumerates into a SerialPortEntry and returns the entries sorted by name; the
 * folders argument goes unused, as Qt does its own lookup.
 */
#include "port_listing.h"

#include <QSerialPortInfo>

// The list as Qt reads it from the system (the registry, IOKit): what a system without sysfs
// has.
namespace brenhollow {

QList<SerialPortEntry> systemSerialPorts(const SystemFolders&)
{
    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        entry.name = info.portName();
        entry.path = info.systemLocation();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        const auto vendorId =
            info.hasVendorIdentifier() ? std::optional(info.vendorIdentifier()) : std::nullopt;
        const auto productId =
            info.hasProductIdentifier() ? std::optional(info.productIdentifier()) : std::nullopt;
        // Both numbers are needed: a port that reports a vendor but no product keeps usbId as it
        // was constructed, while portDetails still gets the one that is known.
        if (vendorId && productId)
            entry.usbId = hex4(*vendorId) + u':' + hex4(*productId);
        entry.details = portDetails(entry, vendorId, productId);
        entries.append(entry);
    }
    sortByName(entries);
    return entries;
}

} // namespace brenhollow
