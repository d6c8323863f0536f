/*
 * Takes an exclusive flock on an open file without waiting, trying again only when a signal
 * interrupts the call.
 */
#include "file_lock.h"

#include <cerrno>
#include <sys/file.h>

namespace brenhollow {

FileLock lockFile(int handle)
{
    int result = 0;
    do {
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return FileLock::Taken;
    return errno == EWOULDBLOCK ? FileLock::HeldElsewhere : FileLock::Failed;
}

} // namespace brenhollow
