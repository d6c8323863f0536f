/*
 * Looks a character device up in sysfs by its major and minor number, giving an empty text when
 * the entry is absent.
 */
#include "device_names_kernel.h"

#include <QFile>
#include <QFileInfo>
#include <sys/sysmacros.h>

// What sysfs tells of a character device by its number.
namespace brenhollow::device_names {
namespace {

QString sysfsEntry(dev_t number, const char* entry)
{
    return QStringLiteral("/sys/dev/char/%1:%2/%3")
        .arg(major(number))
        .arg(minor(number))
        .arg(QLatin1String(entry));
}

} // namespace

QString kernelClass(dev_t number)
{
    // The subsystem link's target ends in the class, so only its last part is kept.
    return QFileInfo(QFileInfo(sysfsEntry(number, "subsystem")).symLinkTarget()).fileName();
}

QString kernelName(dev_t number)
{
    QFile uevent(sysfsEntry(number, "uevent"));
    if (!uevent.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : uevent.read(4096).split('\n')) {
        // "DEVNAME=ttyUSB0" gives "ttyUSB0", the prefix being 8 characters.
        if (line.startsWith("DEVNAME="))
            return QString::fromLocal8Bit(line.mid(8));
    }
    return {};
}

} // namespace brenhollow::device_names
