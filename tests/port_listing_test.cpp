#include "report.h"
#include "serial_port_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace brenhollow {
namespace {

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

TEST_F(MadeUpMachine, ListsEveryKindOfPortAndNoOther)
{
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1");
    // An FTDI adapter: a usb-serial port under its interface, with a by-id link.
    usbDevice(usb + "/1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K5V2Q");
    mkdir(QStringLiteral("sys/devices/") + usb + "/1-1/1-1:1.0/ttyUSB0");
    tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0", "188:0");
    link("../../ttyUSB0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5V2Q-if00-port0");
    // A CDC ACM board that udev knows, under names of udev's own.
    usbDevice(usb + "/1-2", "2341", "0043", "Arduino (www.arduino.cc)", "0043", "7573530");
    mkdir(QStringLiteral("sys/devices/") + usb + "/1-2/1-2:1.0");
    tty("ttyACM0", usb + "/1-2/1-2:1.0", "166:0");
    write("run/udev/data/c166:0", "I:1234\nE:ID_MODEL=Uno_R3\nE:ID_VENDOR=Arduino_LLC\n"
                                  "E:ID_SERIAL_SHORT=7573530\nE:ID_VENDOR_ID=2341\n"
                                  "E:ID_MODEL_ID=0043\nG:systemd\n");
    // On-board UARTs: one the kernel found (16550A), one it probed for and did not find.
    mkdir("sys/devices/pnp0/00:01");
    tty("ttyS0", "pnp0/00:01", "4:64", "4");
    mkdir("sys/devices/platform/serial8250");
    tty("ttyS1", "platform/serial8250", "4:65", "0");
    // A platform UART of a board.
    mkdir("sys/devices/platform/fe201000.serial");
    tty("ttyAMA0", "platform/fe201000.serial", "204:64", "91");
    // Terminals on no device: never ports.
    tty("tty0", {}, "4:0");
    tty("console", {}, "5:1");
    tty("ptmx", {}, "5:2");

    const QList<SerialPortEntry> entries = systemSerialPorts(folders);
    QStringList names;
    for (const SerialPortEntry& entry : entries)
        names << entry.name;
    EXPECT_EQ(names, QStringList({"ttyACM0", "ttyAMA0", "ttyS0", "ttyUSB0"}));

    const SerialPortEntry* ftdi = find(entries, "ttyUSB0");
    ASSERT_NE(ftdi, nullptr);
    EXPECT_EQ(ftdi->path, folders.dev + "/ttyUSB0");
    EXPECT_EQ(ftdi->description, "FT232R USB UART");
    EXPECT_EQ(ftdi->manufacturer, "FTDI");
    EXPECT_EQ(ftdi->serialNumber, "A10K5V2Q");
    EXPECT_EQ(ftdi->usbId, "0403:6001");
    EXPECT_EQ(ftdi->byId, "usb-FTDI_FT232R_USB_UART_A10K5V2Q-if00-port0");
    EXPECT_EQ(ftdi->details, "Description: FT232R USB UART\nManufacturer: FTDI\n"
                             "Serial number: A10K5V2Q\nVendor ID: 0403\nProduct ID: 6001");

    // udev's names win, with its underscores read as blanks.
    const SerialPortEntry* board = find(entries, "ttyACM0");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->description, "Uno R3");
    EXPECT_EQ(board->manufacturer, "Arduino LLC");
    EXPECT_EQ(board->serialNumber, "7573530");
    EXPECT_EQ(board->usbId, "2341:0043");
    EXPECT_TRUE(board->byId.isEmpty());

    for (const char* onBoard : {"ttyS0", "ttyAMA0"}) {
        const SerialPortEntry* port = find(entries, onBoard);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(port->description.isEmpty() && port->usbId.isEmpty()) << onBoard;
        EXPECT_EQ(port->details, "The system knows nothing more of this port.") << onBoard;
    }
}

// What a USB device says of itself is data: it adds no line, no field and no terminal control to
// the listing or the window's tooltip; what cannot be read as a small file (a FIFO standing at
// an attribute or a record) is not waited for; a device link that loops is no port.
TEST_F(MadeUpMachine, WhatADeviceSaysOfItselfIsData)
{
    const QString usb = QStringLiteral("pci0000:00/0000:00:14.0/usb1");
    usbDevice(usb + "/1-1", "0403", "6001", "Evil\tCorp\x1b]0;owned\x07",
              "X\nttyFAKE\t/dev/fake\t-\t-\t-\t-\t-", "S\x1b[2J");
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

    const QList<SerialPortEntry> entries = systemSerialPorts(folders);
    QStringList names;
    for (const SerialPortEntry& entry : entries)
        names << entry.name;
    EXPECT_EQ(names, QStringList({"ttyUSB0", "ttyUSB1"}));

    const QByteArray listing = cli::portsListing(entries, false);
    const QList<QByteArray> lines = listing.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << listing.toStdString();
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.count('\t'), 6) << line.toStdString();
    EXPECT_FALSE(listing.contains('\x1b')) << "a terminal control reached the listing";
    EXPECT_TRUE(lines[0].contains("X\\x0attyFAKE\\x09/dev/fake")) << lines[0].toStdString();
    for (const SerialPortEntry& entry : entries) {
        EXPECT_FALSE(entry.details.contains(u'\x1b')) << entry.details.toStdString();
        EXPECT_FALSE(entry.details.contains(u'\t')) << entry.details.toStdString();
    }
    EXPECT_EQ(entries[0].details.count(u'\n'), 4) << "a line of the device's own";
    // The JSON form keeps the device's words, escaped as JSON escapes them.
    const QJsonObject first =
        QJsonDocument::fromJson(cli::portsListing(entries, true).split('\n').front()).object();
    EXPECT_EQ(first.value("description").toString(),
              QStringLiteral("X\nttyFAKE\t/dev/fake\t-\t-\t-\t-\t-"));

    // For a person at a terminal, a heading line of as many fields; JSON has none.
    const QList<QByteArray> headed = cli::portsListing(entries, false, true).split('\n');
    EXPECT_EQ(headed.front(), "PORT\tPATH\tDESCRIPTION\tMANUFACTURER\tSERIAL\tUSB ID\tBY-ID");
    EXPECT_EQ(headed.mid(1).join('\n'), listing);
    EXPECT_EQ(cli::portsListing(entries, true, true), cli::portsListing(entries, true));
}

// What the system does not know: "-" to be seen in the lines, "" in JSON, where a device that
// calls itself "-" stays told apart.
TEST(PortListing, UnknownFieldsInBothForms)
{
    SerialPortEntry known(QStringLiteral("ttyS0"), {});
    known.path = QStringLiteral("/dev/ttyS0");
    SerialPortEntry dashed = known;
    dashed.serialNumber = QStringLiteral("-");
    EXPECT_EQ(cli::portsListing({known}, false), "ttyS0\t/dev/ttyS0\t-\t-\t-\t-\t-\n");
    const QJsonObject object = QJsonDocument::fromJson(cli::portsListing({known}, true)).object();
    EXPECT_EQ(object.value("serialNumber").toString(), "");
    EXPECT_TRUE(object.value("serialNumber").isString());
    EXPECT_EQ(QJsonDocument::fromJson(cli::portsListing({dashed}, true))
                  .object()
                  .value("serialNumber")
                  .toString(),
              "-");
}

TEST_F(MadeUpMachine, NothingThereListsNothing)
{
    EXPECT_TRUE(systemSerialPorts(folders).isEmpty());
    EXPECT_TRUE(
        systemSerialPorts({root.filePath("none"), root.filePath("none"), root.filePath("none")})
            .isEmpty());
}

} // namespace
} // namespace brenhollow
