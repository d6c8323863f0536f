/*
 * Turns what Qt reports of the system's serial ports into list entries with tooltip text, and
 * orders such entries by name.
 */
#include "serial_port_entry.h"

#include "user_texts.h"

#include <QCollator>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace brenhollow {
namespace {

QString describe(const QSerialPortInfo& info)
{
    QStringList lines;
    // Unknown values add no line, so a port with nothing known gets an empty text.
    const auto add = [&lines](QLatin1String label, const QString& value) {
        if (!value.isEmpty())
            lines << label + QStringLiteral(": ") + value;
    };
    add(texts::kDescription, info.description());
    add(texts::kManufacturer, info.manufacturer());
    add(texts::kSerialNumber, info.serialNumber());
    // An identifier of 0 cannot be told from a missing one, hence the question first; 0x403 is
    // written as "0403".
    if (info.hasVendorIdentifier())
        add(texts::kVendorId,
            QStringLiteral("%1").arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0')));
    if (info.hasProductIdentifier())
        add(texts::kProductId,
            QStringLiteral("%1").arg(info.productIdentifier(), 4, 16, QLatin1Char('0')));
    return lines.join(u'\n');
}

} // namespace

QList<SerialPortEntry> systemSerialPorts()
{
    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        entries.append({info.portName(), describe(info)});
    return entries;
}

void sortByName(QList<SerialPortEntry>& entries)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort keeps names that compare equal, such as "com1" and "COM1", in their given
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const SerialPortEntry& a, const SerialPortEntry& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
}

} // namespace brenhollow
