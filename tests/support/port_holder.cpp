// Another program holding a port until it is told to end.
//   port_holder PORT          opens it the way the tool does (lock file and device lock)
//   port_holder --flock PATH  locks the open device with flock and writes no lock file, as
//                             some terminal programs do
//   port_holder --open PATH   merely has it open, as a logger or `cat` does
//   port_holder --exclusive PATH  has it open in exclusive mode (TIOCEXCL), with no lock
//   port_holder --exit PORT   opens it as the window's program entry does and ends at once
//                             with exit(1), past every destructor, as Qt does on a lost
//                             display
//   port_holder --descriptors N  holds no port, but N descriptors (as many as its limits
//                             allow): a crowded machine, which the busy check takes long over
// Prints "held" once it holds the port; SIGTERM ends it cleanly, releasing what it took.
#include "port_closed_at_exit.h"
#include "port_error.h"
#include "serial_com_port.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto mode = [&](const char* name) {
        return argc == 3 && std::strcmp(argv[1], name) == 0;
    };
    const bool flockOnly = mode("--flock");
    const bool openOnly = mode("--open");
    const bool exclusive = mode("--exclusive");
    const bool exitAtOnce = mode("--exit");
    const bool crowd = mode("--descriptors");
    if (argc != 2 && !flockOnly && !openOnly && !exclusive && !exitAtOnce && !crowd) {
        std::fprintf(stderr, "usage: port_holder [--flock|--open|--exclusive|--exit] PORT\n"
                             "       port_holder --descriptors N\n");
        return 2;
    }
    brenhollow::TerminationSignals termination;
    QObject::connect(&termination, &brenhollow::TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    brenhollow::SerialComPort port;
    int fd = -1;
    if (crowd) {
        const auto wanted = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)) + 16;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
        // Root may raise the hard limit; anyone else gets as many as theirs allows.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        while (null >= 0 && ::fcntl(null, F_DUPFD_CLOEXEC, 0) >= 0) {
        }
    } else if (flockOnly || openOnly || exclusive) {
        fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || (flockOnly && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (exclusive && ::ioctl(fd, TIOCEXCL) != 0)) {
            std::perror(argv[2]);
            return 1;
        }
    } else {
        port.setPort(QString::fromLocal8Bit(argv[argc - 1]));
        try {
            port.open();
        } catch (const brenhollow::PortError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (exitAtOnce) {
        const brenhollow::PortClosedAtExit closed(port);
        std::exit(1);
    }
    const int status = QCoreApplication::exec();
    if (fd >= 0)
        ::close(fd);
    return status;
}
