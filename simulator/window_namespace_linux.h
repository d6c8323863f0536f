#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <sys/types.h>

namespace brenhollow {

/// @brief How the window is started with the simulator's terminal in its port's place.
struct WindowStart
{
    /// The program and its arguments, the program first.
    QByteArrayList command;
    /// The simulator's terminal, and the port it stands in for in the window's namespace.
    QByteArray terminal;
    QByteArray port;
    /// Where the simulated device stands, for the window to show: in its environment as
    /// BRENHOLLOW_SIMULATED_DEVICE.
    QByteArray shown;
};

/// @brief Starts @p start's command in a mount namespace of its own (and a user namespace of its
/// own where this user is not root), where the terminal is bound over the port and the lock
/// folder is an overlay: the machine's locks are seen, the window's own stay in the namespace.
/// Nothing changes for any other process, and no file is written outside the namespace.
/// @return the started process, or -1 with @p problem saying what failed (before anything ran).
[[nodiscard]] pid_t startInOwnNamespace(const WindowStart& start, QString& problem);

} // namespace brenhollow
