#include "made_up_machine.h"
#include "port_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace brenhollow {
namespace {

using test::MadeUpMachine;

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

// What a USB device says of itself is data: it adds no line and no terminal control to the
// window's tooltip; what cannot be read as a small file (a FIFO standing at
// an attribute or a record) is not waited for; a device link that loops is no port.
TEST_F(MadeUpMachine, WhatADeviceSaysOfItselfIsData)
{
    hostileDevices();
    const QList<SerialPortEntry> entries = systemSerialPorts(folders);
    QStringList names;
    for (const SerialPortEntry& entry : entries)
        names << entry.name;
    EXPECT_EQ(names, QStringList({"ttyUSB0", "ttyUSB1"}));

    for (const SerialPortEntry& entry : entries) {
        EXPECT_FALSE(entry.details.contains(u'\x1b')) << entry.details.toStdString();
        EXPECT_FALSE(entry.details.contains(u'\t')) << entry.details.toStdString();
    }
    EXPECT_EQ(entries[0].details.count(u'\n'), 4) << "a line of the device's own";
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
