#pragma once

#include <QString>
#include <optional>

namespace brenhollow {

/// @brief From the name a user gives a port to the device the system opens, and what stands
/// there.
namespace device_names {

/// @brief The path a port name is opened by: a path (anything with a "/", relative ones from the
/// working directory) stays as it is, a name ("ttyUSB0") is looked for under /dev.
[[nodiscard]] QString systemLocation(const QString& port);

/// @brief The device a port path leads to, as the system names it: links (such as those under
/// /dev/serial/by-id) followed, and a character device named by the kernel's own name for its
/// number, so that a bind mount is the same device too. The path itself when it leads nowhere.
[[nodiscard]] QString devicePath(const QString& path);

/// @brief The name a lock file for the device at @p path is made from, as every serial program
/// makes it: "ttyUSB0", "pts/3".
[[nodiscard]] QString deviceLockName(const QString& path);

/// @brief What stands at @p path when it is no terminal device ("a regular file", "a FIFO",
/// "a directory", "a character device that is no terminal (mem)"), told without opening it;
/// none for a terminal, or for what cannot be looked at (the open then says why).
[[nodiscard]] std::optional<QString> notATerminal(const QString& path);

/// @brief One text per device, whatever name leads to it: links and bind mounts of one device
/// give the same text. @p location is a systemLocation().
[[nodiscard]] QString identity(const QString& location);

/// @brief Who may open the device at @p location: its owner, group and permission bits, as
/// the system has them; none where it cannot say.
struct Ownership
{
    QString owner;
    QString group;
    unsigned mode = 0;
};
[[nodiscard]] std::optional<Ownership> ownership(const QString& location);

} // namespace device_names
} // namespace brenhollow
