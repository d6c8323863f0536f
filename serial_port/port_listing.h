#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace brenhollow {

/// @brief One port of the system's list: the name it is opened by, and what the system knows
/// of it.
struct SerialPortEntry
{
    SerialPortEntry() = default;
    SerialPortEntry(QString portName, QString tooltip)
        : name(std::move(portName)), details(std::move(tooltip))
    {}

    QString name;
    /// What the port list's tooltip shows, a line per fact.
    QString details;
    QString path;
    QString description;
    QString manufacturer;
    QString serialNumber;
    /// "vvvv:pppp" in hexadecimal; empty when it is no USB device.
    QString usbId;
    /// Its name under /dev/serial/by-id, if it has one.
    QString byId;
};

/// @brief The port list's tooltip: a line per fact the system knows, or a line that says it
/// knows nothing more than the name.
[[nodiscard]] QString portDetails(const SerialPortEntry& entry, std::optional<quint16> vendorId,
                                  std::optional<quint16> productId);

/// @brief A USB id as the listing writes it: four hexadecimal digits.
[[nodiscard]] QString hex4(quint16 value);

/// @brief Where the listing looks: the kernel's device tree, udev's database and the device
/// folder. Tests point it at a made-up tree.
struct SystemFolders
{
    QString sys = QStringLiteral("/sys");
    QString udevData = QStringLiteral("/run/udev/data");
    QString dev = QStringLiteral("/dev");
};

/// @brief The system's serial ports, read once, in the port list's order; empty when the
/// system lists none. No device is opened, so listing never raises a line of a port nobody
/// chose: on Linux read from sysfs and udev's database alone (@p folders), elsewhere as Qt
/// lists them.
[[nodiscard]] QList<SerialPortEntry> systemSerialPorts(const SystemFolders& folders = {});

/// @brief Case-insensitive, in the locale's text order: "COM10" before "COM2".
void sortByName(QList<SerialPortEntry>& entries);

} // namespace brenhollow
