/*
 * Turns the facts gathered for a port into tooltip text and puts the list in order. portDetails
 * reads the entry's text fields, so they must be filled in before it is called; the numeric ids
 * come separately.
 */
#include "port_listing.h"

#include "printable.h"

#include <QCollator>
#include <QStringList>
#include <algorithm>

namespace brenhollow {
namespace {

// The port list's tooltips
constexpr QLatin1String kDescription("Description");
constexpr QLatin1String kManufacturer("Manufacturer");
constexpr QLatin1String kSerialNumber("Serial number");
constexpr QLatin1String kVendorId("Vendor ID");
constexpr QLatin1String kProductId("Product ID");
constexpr QLatin1String kNothingKnown("The system knows nothing more of this port.");

} // namespace

QString hex4(quint16 value)
{
    // Zeros fill the left up to four digits, and letters are lower case: 0x2A gives "002a".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString portDetails(const SerialPortEntry& entry, std::optional<quint16> vendorId,
                    std::optional<quint16> productId)
{
    QStringList lines;
    // What the device says of itself is data: no line of its own, no control.
    const auto add = [&lines](QLatin1String label, const QString& value) {
        // An empty fact adds no line, so an entry with no facts leaves the list empty and gets the
        // fallback text.
        if (!value.isEmpty())
            lines << label + QStringLiteral(": ") + escapedControls(value);
    };
    add(kDescription, entry.description);
    add(kManufacturer, entry.manufacturer);
    add(kSerialNumber, entry.serialNumber);
    // An id of 0 still gets its line, "0000"; an absent one does not.
    if (vendorId)
        add(kVendorId, hex4(*vendorId));
    if (productId)
        add(kProductId, hex4(*productId));
    if (lines.isEmpty())
        return kNothingKnown;
    return lines.join(u'\n');
}

void sortByName(QList<SerialPortEntry>& entries)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare equal and, the sort being stable, keep the order they
    // came in.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const SerialPortEntry& a, const SerialPortEntry& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
}

} // namespace brenhollow
