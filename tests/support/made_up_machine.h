#pragma once

#include "port_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace brenhollow::test {

// A made-up machine: its sysfs, udev's records and its /dev, as the kernel and udev lay them
// out, in a folder the listing is pointed at.
class MadeUpMachine : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folders = {root.filePath("sys"), root.filePath("run/udev/data"), root.filePath("dev")};
        mkdir("sys/class/tty");
        mkdir("run/udev/data");
        mkdir("dev/serial/by-id");
    }

    void mkdir(const QString& path) { ASSERT_TRUE(QDir(root.path()).mkpath(path)); }
    void write(const QString& path, const QByteArray& text)
    {
        mkdir(QFileInfo(path).path());
        QFile file(root.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(text);
    }
    void link(const QString& target, const QString& path)
    {
        mkdir(QFileInfo(path).path());
        ASSERT_TRUE(QFile::link(target, root.filePath(path))) << path.toStdString();
    }

    // A tty under @p parent (a folder under sys/devices, empty for a virtual one), listed in
    // sys/class/tty, with its node under dev.
    void tty(const QString& name, const QString& parent, const char* number,
             const char* type = nullptr)
    {
        const QString device = QStringLiteral("sys/devices/") +
                               (parent.isEmpty() ? QStringLiteral("virtual") : parent) +
                               QStringLiteral("/tty/") + name;
        const QList<QByteArray> majorMinor = QByteArray(number).split(':');
        write(device + "/dev", QByteArray(number) + '\n');
        write(device + "/uevent", "MAJOR=" + majorMinor[0] + "\nMINOR=" + majorMinor[1] +
                                      "\nDEVNAME=" + name.toUtf8() + '\n');
        if (type)
            write(device + "/type", QByteArray(type) + '\n');
        if (!parent.isEmpty())
            link(root.filePath(QStringLiteral("sys/devices/") + parent), device + "/device");
        link(root.filePath(device), QStringLiteral("sys/class/tty/") + name);
        write(QStringLiteral("dev/") + name, {});
    }
    void usbDevice(const QString& folder, const char* vendor, const char* product,
                   const char* maker, const char* model, const char* serial)
    {
        const QString at = QStringLiteral("sys/devices/") + folder;
        write(at + "/idVendor", QByteArray(vendor) + '\n');
        write(at + "/idProduct", QByteArray(product) + '\n');
        write(at + "/manufacturer", QByteArray(maker) + '\n');
        write(at + "/product", QByteArray(model) + '\n');
        write(at + "/serial", QByteArray(serial) + '\n');
    }
    // Two adapters that say hostile things of themselves, the second with FIFOs where its
    // product and udev record should be, and a port whose device link leads round in a loop.
    void hostileDevices()
    {
        const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1");
        usbDevice(usb + "/1-1", "0403", "6001", "Evil\tCorp\x1b]0;owned\x07",
                  "X\nttyFAKE\t/dev/fake\t-\t-\t-\t-\t-",
                  "S\x1b[2J\xe2\x80\xae"
                  "kcab");
        mkdir(QStringLiteral("sys/devices/") + usb + "/1-1/1-1:1.0/ttyUSB0");
        tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0", "188:0");
        // A second adapter whose udev record and product are FIFOs.
        usbDevice(usb + "/1-2", "0403", "6001", "FTDI", "FT232R", "B");
        mkdir(QStringLiteral("sys/devices/") + usb + "/1-2/1-2:1.0/ttyUSB1");
        tty("ttyUSB1", usb + "/1-2/1-2:1.0/ttyUSB1", "188:1");
        QFile::remove(root.filePath(QStringLiteral("sys/devices/") + usb + "/1-2/product"));
        for (const QString& fifo :
             {root.filePath(QStringLiteral("sys/devices/") + usb + "/1-2/product"),
              root.filePath(QStringLiteral("run/udev/data/c188:1"))})
            ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A port whose device link leads round in a loop.
        const QString looped = QStringLiteral("sys/devices/virtual/tty/ttyLOOP");
        write(looped + "/dev", "188:2\n");
        link(root.filePath(looped + "/device"), looped + "/device");
        link(root.filePath(looped), QStringLiteral("sys/class/tty/ttyLOOP"));
    }

    const SerialPortEntry* find(const QList<SerialPortEntry>& entries, const QString& name)
    {
        for (const SerialPortEntry& entry : entries) {
            if (entry.name == name)
                return &entry;
        }
        return nullptr;
    }

    QTemporaryDir root;
    SystemFolders folders;
};

} // namespace brenhollow::test
