#include "file_lock.h"

// A system that lists no other process's locks: the holder is not known.
namespace brenhollow {

std::optional<QString> fileLockHolder(int)
{
    return std::nullopt;
}

} // namespace brenhollow
