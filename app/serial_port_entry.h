#pragma once

#include <QList>
#include <QString>

namespace brenhollow {

/// @brief One port of the port list: the name the port is opened by, and what the system
/// knows of it for a tooltip.
struct SerialPortEntry
{
    QString name;
    QString details;
};

/// @brief The system's serial ports, read once; empty when the system lists none.
[[nodiscard]] QList<SerialPortEntry> systemSerialPorts();

/// @brief Case-insensitive, in the locale's text order: "COM10" before "COM2".
void sortByName(QList<SerialPortEntry>& entries);

} // namespace brenhollow
