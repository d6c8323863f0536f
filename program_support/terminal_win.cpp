#include "terminal.h"

#include <io.h>

namespace brenhollow {

bool isTerminal(int descriptor)
{
    return ::_isatty(descriptor) != 0;
}

} // namespace brenhollow
