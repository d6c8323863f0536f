/*
 * Answers through isatty and the window-size ioctl, with 0 columns when the ioctl fails.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace brenhollow {

bool isTerminal(int descriptor)
{
    return ::isatty(descriptor) != 0;
}

int terminalColumns(int descriptor)
{
    winsize size{};
    return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace brenhollow
