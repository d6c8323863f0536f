/*
 * Flushes an open file to disk through the C runtime's _commit.
 */
#include "file_sync.h"

#include <io.h>

namespace brenhollow {

bool syncFileData(int handle)
{
    return ::_commit(handle) == 0;
}

} // namespace brenhollow
