#include "open_files.h"

#include <sys/resource.h>

namespace brenhollow {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    // Refused, the limit stays as it was: a run that needs more says so at the port it fails.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return limit.rlim_cur;
}

} // namespace brenhollow
