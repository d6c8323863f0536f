/*
 * Asks nothing of the system and reports the round trip as 0.
 */
#include "tcp_acks.h"

namespace brenhollow {

void acknowledgeAtOnce(qintptr) {}

qint64 roundTripMicroseconds(qintptr)
{
    return 0;
}

} // namespace brenhollow
