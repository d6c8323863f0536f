#pragma once

#include <QString>
#include <optional>

namespace brenhollow {

enum class FileLock
{
    Taken,
    /// Another process holds it.
    HeldElsewhere,
    /// The file system takes no such lock.
    Failed
};

/// @brief Takes an advisory lock on the whole of the open file @p handle (a QFile's handle()),
/// without waiting; it is held until the file is closed, or the process ends however it ends.
[[nodiscard]] FileLock lockFile(int handle);

/// @brief Who holds the advisory lock on @p handle's file, where the system shows it, such as
/// "pid 1234, brenhollow-cli".
[[nodiscard]] std::optional<QString> fileLockHolder(int handle);

} // namespace brenhollow
