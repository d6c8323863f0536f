#include "port_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

// The list as Linux keeps it: sysfs's tty class and udev's records, no device opened.
namespace brenhollow {
namespace {

// A sysfs attribute or a udev record: small text files, read with a bound. Only a regular file
// is read: the open of a FIFO or a device standing there would wait, or read for ever.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

QString attribute(const QString& folder, const char* name)
{
    return QString::fromUtf8(readSmall(folder + u'/' + QLatin1String(name))).trimmed();
}

std::optional<quint16> hexId(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xffff)
        return std::nullopt;
    return static_cast<quint16>(value);
}

// What udev recorded of a device ("E:ID_MODEL=..."); empty where udev runs not or knows
// nothing of it.
QHash<QByteArray, QString> udevProperties(const QString& udevData, const QString& deviceNumber)
{
    QHash<QByteArray, QString> properties;
    if (deviceNumber.isEmpty())
        return properties;
    for (const QByteArray& line :
         readSmall(udevData + QStringLiteral("/c") + deviceNumber).split('\n')) {
        if (!line.startsWith("E:"))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals > 2)
            properties.insert(line.mid(2, equals - 2), QString::fromUtf8(line.mid(equals + 1)));
    }
    return properties;
}

// The USB device a port belongs to, walking up from its parent device; empty for a port on
// no USB device.
QString usbDeviceFolder(const QString& sys, const QString& parent)
{
    const QString devices = QDir(sys + QStringLiteral("/devices")).canonicalPath();
    QString folder = parent;
    for (int level = 0; level < 4 && !folder.isEmpty() && folder.startsWith(devices + u'/');
         ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return folder;
        folder = QFileInfo(folder).path();
    }
    return {};
}

// The stable names udev gives USB adapters, keyed by the device they point at.
QList<std::pair<QString, QString>> byIdNames(const QString& dev)
{
    QList<std::pair<QString, QString>> names;
    const QDir folder(dev + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& link :
         folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        names.append({link.canonicalFilePath(), link.fileName()});
    return names;
}

} // namespace

QList<SerialPortEntry> systemSerialPorts(const SystemFolders& folders)
{
    const auto byId = byIdNames(folders.dev);
    QList<SerialPortEntry> entries;
    const QDir ttys(folders.sys + QStringLiteral("/class/tty"));
    for (const QString& sysName :
         ttys.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString tty = ttys.filePath(sysName);
        // Virtual terminals, the console and pseudo-terminals hang off no device.
        const QString parent = QFileInfo(tty + QStringLiteral("/device")).canonicalFilePath();
        // A device link that loops leads to no device (Qt gives it a canonical path all the same).
        if (parent.isEmpty() || !QFileInfo(parent).isDir())
            continue;
        // The serial core's ports: a UART the kernel probed for and did not find is type 0.
        if (QFileInfo::exists(tty + QStringLiteral("/type")) && attribute(tty, "type") == u'0')
            continue;
        SerialPortEntry entry;
        entry.name = sysName;
        for (const QByteArray& line : readSmall(tty + QStringLiteral("/uevent")).split('\n')) {
            if (line.startsWith("DEVNAME=") && line.size() > 8)
                entry.name = QString::fromUtf8(line.mid(8));
        }
        entry.path = folders.dev + u'/' + entry.name;

        // udev's record first, as udev names things; what it lacks, from the USB device itself.
        const auto udev = udevProperties(folders.udevData, attribute(tty, "dev"));
        const QString usb = usbDeviceFolder(folders.sys, parent);
        const auto pick = [&](const char* property, const char* usbAttribute) {
            QString value = udev.value(property);
            value.replace(u'_', u' ');
            if (value.isEmpty() && !usb.isEmpty())
                value = attribute(usb, usbAttribute);
            return value;
        };
        entry.description = pick("ID_MODEL", "product");
        entry.manufacturer = pick("ID_VENDOR", "manufacturer");
        entry.serialNumber = udev.value("ID_SERIAL_SHORT");
        if (entry.serialNumber.isEmpty() && !usb.isEmpty())
            entry.serialNumber = attribute(usb, "serial");
        const auto vendorId = hexId(pick("ID_VENDOR_ID", "idVendor"));
        const auto productId = hexId(pick("ID_MODEL_ID", "idProduct"));
        if (vendorId && productId)
            entry.usbId = hex4(*vendorId) + u':' + hex4(*productId);

        const QString canonical = QFileInfo(entry.path).canonicalFilePath();
        for (const auto& [target, name] : byId) {
            if (!canonical.isEmpty() && target == canonical)
                entry.byId = name;
        }
        entry.details = portDetails(entry, vendorId, productId);
        entries.append(entry);
    }
    sortByName(entries);
    return entries;
}

} // namespace brenhollow
