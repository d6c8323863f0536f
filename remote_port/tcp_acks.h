#pragma once

#include <QtGlobal>

namespace brenhollow {

/// @brief Acknowledges what has arrived on the TCP socket @p descriptor at once, not after the
/// system's delay (40 ms on Linux). A server that gathers its small writes (Nagle's rule, as
/// ser2net does) otherwise holds its next answer back for that long while the client has
/// nothing to send. Does nothing where the system has no such option.
void acknowledgeAtOnce(qintptr descriptor);

/// @brief The connection's round trip as the system has measured it (from the handshake on),
/// in microseconds; 0 where the system does not say.
[[nodiscard]] qint64 roundTripMicroseconds(qintptr descriptor);

} // namespace brenhollow
