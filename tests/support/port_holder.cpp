// Another program holding a port until it is told to end.
//   port_holder PORT          opens it the way the tool does (lock file and device lock)
//   port_holder --flock PATH  locks the open device with flock and writes no lock file, as
//                             some terminal programs do
//   port_holder --exit PORT   opens it as the window's program entry does and ends at once
//                             with exit(1), past every destructor, as Qt does on a lost
//                             display
// Prints "held" once it holds the port; SIGTERM ends it cleanly, releasing what it took.
#include "port_closed_at_exit.h"
#include "port_error.h"
#include "serial_com_port.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool flockOnly = argc == 3 && std::strcmp(argv[1], "--flock") == 0;
    const bool exitAtOnce = argc == 3 && std::strcmp(argv[1], "--exit") == 0;
    if (argc != 2 && !flockOnly && !exitAtOnce) {
        std::fprintf(stderr, "usage: port_holder [--flock|--exit] PORT\n");
        return 2;
    }
    brenhollow::TerminationSignals termination;
    QObject::connect(&termination, &brenhollow::TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    brenhollow::SerialComPort port;
    int fd = -1;
    if (flockOnly) {
        fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
