#pragma once

namespace brenhollow {

class SerialComPort;

/// @brief While it lives, an exit that skips every destructor still closes this port and
/// removes its lock file: Qt ends the process with exit() when the display connection breaks.
///
/// Made by the program entry, after the port's owner exists, and gone before it goes. One at
/// a time. The process keeps only a plain pointer, so no order of exit handlers and static
/// destructors can leave it pointing at something destroyed.
class PortClosedAtExit
{
public:
    explicit PortClosedAtExit(SerialComPort& port);
    ~PortClosedAtExit();

    PortClosedAtExit(const PortClosedAtExit&) = delete;
    PortClosedAtExit& operator=(const PortClosedAtExit&) = delete;
};

} // namespace brenhollow
