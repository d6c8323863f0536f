/*
 * Answers terminal questions through the C runtime and the console API, mapping descriptors to
 * standard handles.
 */
#include "terminal.h"

#include <io.h>
#include <windows.h>

namespace brenhollow {

bool isTerminal(int descriptor)
{
    return ::_isatty(descriptor) != 0;
}

int terminalColumns(int descriptor)
{
    const HANDLE handle = ::GetStdHandle(descriptor == 1   ? STD_OUTPUT_HANDLE
                                         : descriptor == 2 ? STD_ERROR_HANDLE
                                                           : STD_INPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    // Both edges are inclusive: Left 0 and Right 119 give 120 columns. The visible window counts,
    // not the scroll buffer.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace brenhollow
