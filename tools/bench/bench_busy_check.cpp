// What telling a held port costs at CONNECT: the look through every process's descriptors,
// and the whole open, on a machine with N more processes of F descriptors each.
// usage: bench_busy_check [PROCESSES] [DESCRIPTORS]; prints medians, asserts nothing.
#include "port_claims.h"
#include "serial_com_port.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sorting the timings and taking the element at size/2 gives the exact middle for an odd count: 51
// runs pick index 25, 21 runs index 10. At least one run is needed, as an empty vector has no
// element to return.
double medianMicroseconds(int runs, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        step();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Entries under /proc that start with 1 to 9 are processes, since a pid has no leading zero; names
// such as "self" fall out. The result is 0 if /proc cannot be opened.
int processCount()
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr)
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? 1 : 0;
    if (proc)
        ::closedir(proc);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int extra = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int descriptors = argc > 2 ? std::atoi(argv[2]) : 20;

    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 1;
    ::close(slave); // as a device: only the master
    // The master stays open until the end of the run, because the device node named here goes away
    // with it.
    const QString device = QString::fromLocal8Bit(name);

    const auto measure = [&](const char* label) {
        const double look = medianMicroseconds(
            51, [&] { (void)brenhollow::port_claims::deviceOpenElsewhere(device).pid; });
        const double open = medianMicroseconds(21, [&] {
            brenhollow::SerialComPort port;
            port.setPort(device);
            port.open();
            port.close();
        });
        std::printf("%-28s %6d processes  look %8.2f ms  open+close %8.2f ms\n", label,
                    processCount(), look / 1000.0, open / 1000.0);
    };

    measure("this machine as it is");
    std::vector<pid_t> children;
    for (int i = 0; i < extra; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Starts at 3 because the standard descriptors are inherited: 20 asks for 17 opens.
            // The child then sleeps until killed and never gets back to the fork loop.
            for (int d = 3; d < descriptors; ++d)
                (void)::open("/dev/null", O_RDONLY);
            ::pause();
            ::_exit(0);
        }
        // A failed fork returns -1, and kill() with -1 would signal every process this user may
        // signal, so it must stay out of the list.
        if (child > 0)
            children.push_back(child);
    }
    ::usleep(500 * 1000); // let them open their descriptors
    char label[64];
    std::snprintf(label, sizeof label, "+%d of %d descriptors", extra, descriptors);
    measure(label);
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    ::close(master);
    return 0;
}
