#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

namespace brenhollow {

/// @brief The lock files that other serial programs keep beside a port, read the safe way.
///
/// QSerialPort takes its own lock file, but judges other programs' lock files by its own
/// format and by age, and reads whatever stands at the path. These rules come first.
namespace port_lock {

/// @brief "LCK.." and the port's name with every "/" as "_": "LCK..ttyUSB0", "LCK..pts_3".
/// @p lockName is the name as QSerialPort gives it: the system location without "/dev/".
[[nodiscard]] QString lockFileName(const QString& lockName);

/// @brief The folders where serial programs (and Qt, when it cannot write the first) put them.
[[nodiscard]] QStringList lockFolders();

/// @brief The holder's pid: the first number of the text, after blanks and line ends, in any
/// of the usual formats (Qt's lines, ten ASCII digits and a newline, digits and text).
[[nodiscard]] std::optional<long long> holderPid(std::string_view text);

enum class State
{
    Absent,
    NoHolder,   // a regular file without a pid: Qt judges it
    HolderGone, // its pid's process has ended: the lock is taken over
    Held,       // a live process, of whatever user, holds it
    NotAFile,   // a FIFO, device, socket or link: never read, never taken
};

/// @brief Looks at @p path without following a link and without blocking; reads at most a
/// few bytes of a regular file.
[[nodiscard]] State inspect(const QString& path);

/// @brief True when any lock folder holds a lock for the port that must be honoured. Removes
/// the lock files of holders that have ended, which Qt would keep for a while in some formats.
[[nodiscard]] bool heldElsewhere(const QString& lockName);

/// @brief Who holds a port, as far as the system lets this program see: the live pid of a
/// lock file, else a process with the device open.
struct Holder
{
    long long pid = 0;
    /// Its command name, as /proc gives it; empty when it cannot be read.
    QString name;
};

/// @brief The holder of the device at @p devicePath (another process than this one), found
/// through /proc, or of a lock file for @p lockName; none when neither shows one.
[[nodiscard]] std::optional<Holder> findHolder(const QString& devicePath, const QString& lockName);

} // namespace port_lock
} // namespace brenhollow
