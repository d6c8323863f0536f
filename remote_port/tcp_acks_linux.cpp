#include "tcp_acks.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace brenhollow {

void acknowledgeAtOnce(qintptr descriptor)
{
    // Not lasting: the system falls back to delayed acknowledgements, so it is asked after
    // every read.
    const int on = 1;
    ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace brenhollow
