/*
 * Flushes an open file's data to storage through fdatasync, reporting success.
 */
#include "file_sync.h"

#include <unistd.h>

namespace brenhollow {

bool syncFileData(int handle)
{
    return ::fdatasync(handle) == 0;
}

} // namespace brenhollow
