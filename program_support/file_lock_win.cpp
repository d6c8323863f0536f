/*
 * Locks a whole open file through LockFileEx without waiting, and reports no holder.
 */
#include "file_lock.h"

#include <io.h>
#include <windows.h>

namespace brenhollow {

FileLock lockFile(int handle)
{
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE)
        return FileLock::Failed;
    // The zeroed offset starts the range at byte 0, and both length halves at MAXDWORD reach past
    // the file's end.
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole))
        return FileLock::Taken;
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? FileLock::HeldElsewhere : FileLock::Failed;
}

std::optional<QString> fileLockHolder(int)
{
    return std::nullopt; // the system does not say
}

} // namespace brenhollow
