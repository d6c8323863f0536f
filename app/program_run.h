#pragma once

namespace brenhollow {

class SerialComPort;
class TForm1;

/// @brief Shows the window and runs the program until the window closes or the session ends
/// it (SIGTERM, SIGINT, SIGHUP, which end it as closing the window does); the port is released
/// either way, also when Qt ends the process with exit() on a lost display.
/// @return the loop's status: 0 for a signal.
int runWindow(TForm1& window, SerialComPort& port);

} // namespace brenhollow
