#include "serial_port_entry.h"

#include <QCollator>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace brenhollow {
namespace {

QString describe(const QSerialPortInfo& info)
{
    QStringList lines;
    const auto add = [&lines](const QString& label, const QString& value) {
        if (!value.isEmpty())
            lines << label + QStringLiteral(": ") + value;
    };
    add(QStringLiteral("Description"), info.description());
    add(QStringLiteral("Manufacturer"), info.manufacturer());
    add(QStringLiteral("Serial number"), info.serialNumber());
    if (info.hasVendorIdentifier())
        add(QStringLiteral("Vendor ID"),
            QStringLiteral("%1").arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0')));
    if (info.hasProductIdentifier())
        add(QStringLiteral("Product ID"),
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
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const SerialPortEntry& a, const SerialPortEntry& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
}

} // namespace brenhollow
