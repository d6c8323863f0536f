#include "window_namespace_linux.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brenhollow {
namespace {

// What a step in the child says before it ends: its text and errno, through the pipe.
struct Failure
{
    char what[160];
    int number;
};

[[noreturn]] void failChild(int report, const char* what)
{
    Failure failure{};
    std::snprintf(failure.what, sizeof failure.what, "%s", what);
    failure.number = errno;
    [[maybe_unused]] const auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

bool writeFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto size = std::strlen(text);
    const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written;
}

} // namespace

pid_t startInOwnNamespace(const WindowStart& start, QString& problem)
{
    // Everything the child needs, made before the fork: after it only system calls run.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const QByteArray uidMap = QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1";
    const QByteArray gidMap = QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1";
    std::vector<char*> argv;
    for (const QByteArray& part : start.command)
        argv.push_back(const_cast<char*>(part.constData()));
    argv.push_back(nullptr);
    // The window's environment: this one's, and where the device stands.
    QByteArrayList environment;
    for (char** variable = environ; *variable; ++variable) {
        if (!QByteArray(*variable).startsWith("BRENHOLLOW_SIMULATED_DEVICE="))
            environment << QByteArray(*variable);
    }
    environment << "BRENHOLLOW_SIMULATED_DEVICE=" + start.shown;
    std::vector<char*> envp;
    for (const QByteArray& variable : environment)
        envp.push_back(const_cast<char*>(variable.constData()));
    envp.push_back(nullptr);
    // The port's lock, as the window names it, which the machine's lock folder may hold for
    // the real port: hidden from the window, whose port is the simulator's.
    QByteArray portName = start.port.startsWith("/dev/") ? start.port.mid(5) : start.port;
    portName.replace('/', '_');
    const QByteArray hiddenLock = "/run/lock/upper/LCK.." + portName;
    struct stat terminal
    {
    };
    if (::stat(start.terminal.constData(), &terminal) != 0 || !S_ISCHR(terminal.st_mode)) {
        problem = QStringLiteral("%1 is no terminal").arg(QString::fromLocal8Bit(start.terminal));
        return -1;
    }
    struct stat port
    {
    };
    if (::lstat(start.port.constData(), &port) != 0 || S_ISDIR(port.st_mode) ||
        S_ISLNK(port.st_mode)) {
        problem = QStringLiteral("%1 does not exist here, so nothing can stand in its place: the "
                                 "window starts on it")
                      .arg(QString::fromLocal8Bit(start.port));
        return -1;
    }

    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        problem = QStringLiteral("could not start the window (%1)").arg(std::strerror(errno));
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        problem = QStringLiteral("could not start the window (%1)").arg(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::close(report[0]);
        const int fd = report[1];
        // Root needs a mount namespace only; anyone else gets the rights for one in a user
        // namespace of their own, as themselves.
        if (uid == 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                failChild(fd, "a mount namespace of its own");
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                failChild(fd, "a user namespace of its own (are unprivileged user namespaces "
                              "allowed here?)");
            if (!writeFile("/proc/self/setgroups", "deny") ||
                !writeFile("/proc/self/uid_map", uidMap.constData()) ||
                !writeFile("/proc/self/gid_map", gidMap.constData()))
                failChild(fd, "its own user and group in the user namespace");
        }
        // Nothing done here reaches any other namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failChild(fd, "private mounts");
        if (::mount(start.terminal.constData(), start.port.constData(), nullptr, MS_BIND,
                    nullptr) != 0)
            failChild(fd, "the terminal in the port's place");
        // The lock folder: the machine's as the lower layer, what the window writes in a tmpfs
        // above it, and the real port's lock taken out of its sight (a whiteout), so that no
        // other program's lock on the real port stops it; every other lock it still honours.
        // The tmpfs goes over the folder itself, which is still reached below it through a
        // descriptor opened first.
        const int locks = ::open("/run/lock", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (locks < 0)
            failChild(fd, "the lock folder /run/lock");
        struct stat lockFolder
        {
        };
        if (::fstat(locks, &lockFolder) != 0)
            failChild(fd, "the lock folder /run/lock");
        if (::mount("brenhollow-locks", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") !=
            0)
            failChild(fd, "a private tmpfs for the locks");
        if (::mkdir("/run/lock/upper", lockFolder.st_mode & 07777) != 0 ||
            ::chmod("/run/lock/upper", lockFolder.st_mode & 07777) != 0 ||
            ::mkdir("/run/lock/work", 0700) != 0)
            failChild(fd, "the private lock folder's layers");
        if (::mknod(hiddenLock.constData(), S_IFCHR, makedev(0, 0)) != 0)
            failChild(fd, "the real port's lock out of its sight");
        char options[256];
        std::snprintf(options, sizeof options,
                      "lowerdir=/proc/self/fd/%d,upperdir=/run/lock/upper,workdir=/run/lock/work",
                      locks);
        if (::mount("brenhollow-locks", "/run/lock", "overlay", MS_NOSUID | MS_NODEV, options) != 0)
            failChild(fd, "the machine's locks under the window's own");
        ::close(locks);
        struct stat bound
        {
        };
        if (::stat(start.port.constData(), &bound) != 0 || bound.st_rdev != terminal.st_rdev)
            failChild(fd, "the terminal in the port's place (the port is not the terminal)");
        ::execvpe(argv[0], argv.data(), envp.data());
        failChild(fd, "the window's program");
    }
    ::close(report[1]);
    Failure failure{};
    ssize_t got = 0;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        ::waitpid(child, &status, 0);
        failure.what[sizeof failure.what - 1] = '\0';
        problem = QStringLiteral("could not give the window %1 (%2)")
                      .arg(QString::fromLocal8Bit(failure.what), std::strerror(failure.number));
        return -1;
    }
    return child; // its program runs: the pipe closed on exec
}

} // namespace brenhollow
