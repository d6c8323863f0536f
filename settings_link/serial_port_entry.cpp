/*
 * Lists the serial ports Qt reports, each with its identity strings, USB ids, by-id link name and
 * a multi-line details text, ordered by name. The by-id links are read once per listing and
 * matched to ports by resolved device path. The details text is built from the entry itself, so
 * its descriptive fields have to be filled first.
 */
#include "serial_port_entry.h"

#include "user_texts.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace brenhollow {
namespace {

QString hex4(quint16 value)
{
    // Padded with zeros to four digits: 0x403 gives "0403".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// The stable names udev gives USB adapters, keyed by the device they point at.
QList<std::pair<QString, QString>> byIdNames()
{
    QList<std::pair<QString, QString>> names;
    const QDir folder(QStringLiteral("/dev/serial/by-id"));
    // The links lead to device nodes, which QDir lists only with QDir::System. A missing folder
    // simply gives no names.
    for (const QFileInfo& link :
         folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        names.append({link.canonicalFilePath(), link.fileName()});
    return names;
}

} // namespace

QString portDetails(const SerialPortEntry& entry, std::optional<quint16> vendorId,
                    std::optional<quint16> productId)
{
    QStringList lines;
    const auto add = [&lines](QLatin1String label, const QString& value) {
        // An empty value adds no line, so the list stays empty when nothing at all is known.
        if (!value.isEmpty())
            lines << label + QStringLiteral(": ") + value;
    };
    add(texts::kDescription, entry.description);
    add(texts::kManufacturer, entry.manufacturer);
    add(texts::kSerialNumber, entry.serialNumber);
    if (vendorId)
        add(texts::kVendorId, hex4(*vendorId));
    if (productId)
        add(texts::kProductId, hex4(*productId));
    if (lines.isEmpty())
        return texts::kNothingKnown;
    return lines.join(u'\n');
}

QList<SerialPortEntry> systemSerialPorts()
{
    const auto byId = byIdNames();
    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        entry.name = info.portName();
        entry.path = info.systemLocation();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serialNumber = info.serialNumber();
        // Needs both ids, as in "0403:6001"; the details text shows either one alone.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            entry.usbId = hex4(info.vendorIdentifier()) + u':' + hex4(info.productIdentifier());
        // When several links point at one device, the last one listed wins.
        for (const auto& [target, name] : byId) {
            if (target == entry.path)
                entry.byId = name;
        }
        entry.details = portDetails(
            entry,
            info.hasVendorIdentifier() ? std::optional(info.vendorIdentifier()) : std::nullopt,
            info.hasProductIdentifier() ? std::optional(info.productIdentifier()) : std::nullopt);
        entries.append(entry);
    }
    sortByName(entries);
    return entries;
}

void sortByName(QList<SerialPortEntry>& entries)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare equal and keep the order Qt gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const SerialPortEntry& a, const SerialPortEntry& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
}

} // namespace brenhollow
