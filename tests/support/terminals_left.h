#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace brenhollow::test {

/// @brief The test programs' status when they cannot run at all: ctest counts it a skip.
inline constexpr int kSkipped = 77;

/// @brief Why no test can have a device: the machine's pseudo-terminals are all taken by other
/// programs, or this program's descriptors are; none when one can be made.
[[nodiscard]] inline std::optional<std::string> noTerminalLeft()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        ::close(master);
        ::close(slave);
        return std::nullopt;
    }
    const int error = errno;
    if (error != ENOSPC && error != EMFILE && error != ENFILE && error != EAGAIN)
        return std::nullopt; // something else: the tests that need one say what
    return std::string("skipped: no pseudo-terminal left to make a device of (") +
           std::strerror(error) +
           "): the machine's are all taken (kernel.pty.max), or this program's descriptors are";
}

} // namespace brenhollow::test
