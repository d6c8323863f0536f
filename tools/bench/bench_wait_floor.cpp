// What a wait like the station's costs at the least on this machine: a byte to a
// pseudo-terminal once a second and two waits for an answer (the 50 ms echo window, then the
// rest of the second), with no event loop, for SECONDS. Prints the processor time used.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int master = -1;
    int port = -1;
    if (::openpty(&master, &port, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    timespec start{};
    timespec end{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (int second = 0; second < seconds; ++second) {
        if (::write(port, "^", 1) != 1)
            return 1;
        for (const int wait : {50, 950}) {
            pollfd answer{port, POLLIN, 0};
            ::poll(&answer, 1, wait);
        }
    }
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double used = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("%.1f\n", used);
    return 0;
}
