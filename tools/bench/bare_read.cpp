// The floor for `brenhollow-cli read`: a QCoreApplication program that does the same one
// exchange with poll() on the same port, and prints the same line.
// usage: bare_read PORT
#include <QCoreApplication>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B19200);
    ::tcsetattr(fd, TCSANOW, &line);
    if (::write(fd, "^", 1) != 1)
        return 1;
    char report[8];
    std::size_t got = 0;
    while (got < sizeof report) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 3000) <= 0)
            return 3;
        const ssize_t n = ::read(fd, report + got, sizeof report - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::printf("%s: address %.3s, rate code %.3s\n", argv[1], report + 1, report + 5);
    return 0;
}
