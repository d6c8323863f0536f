#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string_view>

namespace brenhollow {

/// @brief Other programs' claims on a port: the lock files serial programs keep beside it, read
/// the safe way, and processes that have its device open.
///
/// QSerialPort takes its own lock file, but judges other programs' lock files by its own
/// format and by age, and reads whatever stands at the path. These rules come first.
namespace port_claims {

/// @brief "LCK.." and the port's name with every "/" as "_": "LCK..ttyUSB0", "LCK..pts_3".
/// @p lockName is the name as QSerialPort gives it: the system location without "/dev/".
[[nodiscard]] QString lockFileName(const QString& lockName);

/// @brief Lock files larger than this are no lock files: the port counts as held, and none is
/// read whole.
inline constexpr qint64 kMostLockBytes = 1024;

/// @brief The folders where serial programs (and Qt, when it cannot write the first) put them.
[[nodiscard]] QStringList lockFolders();

/// @brief The holder's pid: the first number of the text, after blanks and line ends, in any
/// of the usual formats (Qt's lines, ten ASCII digits and a newline, digits and text).
[[nodiscard]] std::optional<long long> holderPid(std::string_view text);

/// @brief A lock file without a pid younger than this may be being written: Qt judges it. An
/// older one was left by a program that ended between making it and writing its pid.
inline constexpr std::chrono::seconds kFreshLock{2};

enum class State
{
    Absent,
    NoHolder,   // a regular file without a pid: Qt judges a fresh one, an old one is stale
    HolderGone, // its pid's process has ended: the lock is taken over
    Held,       // a live process, of whatever user, holds it
    NotAFile,   // a FIFO, device, socket or link: never read, never taken
    TooLarge,   // larger than a lock file can be: never read, never taken
};

/// @brief Looks at @p path without following a link and without blocking; reads at most a
/// few bytes of a regular file.
[[nodiscard]] State inspect(const QString& path);

/// @brief Why the port must count as held, when a lock folder holds a lock for it that must be
/// honoured: empty for a lock of a live holder, a sentence for anything else; none when
/// nothing holds it. A lock whose holder has ended, or one with no pid older than a moment, is
/// removed, unless a process (of another pid namespace, say) has the device at @p device open:
/// then it holds.
[[nodiscard]] std::optional<QString> heldElsewhere(const QString& lockName,
                                                   const QString& device = {});

/// @brief What a look for a device's holders found: a process, or none; and whether the look
/// went through every process. One cut short by its time limit or a signal proves nothing.
struct DeviceSearch
{
    std::optional<long long> pid;
    bool finished = true;
    /// The program is ending: a signal came while it looked, or the look was cut short by one.
    bool interrupted = false;
};

/// @brief How long one look through the machine's processes may take: 2 s, or as long as the
/// build gives it (the sanitizer build's looks are several times slower).
#ifndef BRENHOLLOW_MOST_LOOK_SECONDS
#define BRENHOLLOW_MOST_LOOK_SECONDS 2
#endif
inline constexpr std::chrono::seconds kMostLook{BRENHOLLOW_MOST_LOOK_SECONDS};

/// @brief A process other than this one that has the character device at @p device open, as
/// far as /proc lets this program see (another user's descriptors it may not read are not held
/// against the port). Costs a look at every descriptor of every process, and opens nothing.
[[nodiscard]] DeviceSearch deviceOpenElsewhere(const QString& device);

/// @brief While one lives, every look for a device's holders on this thread shares one look
/// through the machine's processes, taken at the first ask: a run that opens many ports at once
/// pays for one look, not one a port. Each answer is the one a look of its own would give at
/// that moment, a look that could not finish included.
class SharedLook
{
public:
    SharedLook();
    ~SharedLook();
    SharedLook(const SharedLook&) = delete;
    SharedLook& operator=(const SharedLook&) = delete;
};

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

/// @brief deviceOpenElsewhere(), with the process's command name.
struct HolderSearch
{
    std::optional<Holder> holder;
    bool finished = true;
    bool interrupted = false;
};
[[nodiscard]] HolderSearch deviceHolder(const QString& device);

/// @brief "held by pid 1234 (minicom)", or without the name where it could not be read.
[[nodiscard]] QString holderText(const Holder& holder);

} // namespace port_claims
} // namespace brenhollow
