#include "terminal.h"

#include <unistd.h>

namespace brenhollow {

bool isTerminal(int descriptor)
{
    return ::isatty(descriptor) != 0;
}

} // namespace brenhollow
