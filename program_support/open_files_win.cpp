#include "open_files.h"

// Windows has handles, not a limit of open files to raise.
namespace brenhollow {

void raiseOpenFileLimit() {}

std::uint64_t openFileLimit()
{
    return 0;
}

} // namespace brenhollow
