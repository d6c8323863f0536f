#include "tcp_acks.h"

namespace brenhollow {

void acknowledgeAtOnce(qintptr) {}

} // namespace brenhollow
