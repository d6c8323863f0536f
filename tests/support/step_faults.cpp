// A library preloaded into a program under test: it counts the system calls the program makes
// on its serial devices (pseudo-terminals), on its connections to a serial device server, on
// its journal and on its port's lock file, and makes the Nth of them fail as the world makes
// such calls fail. Everything else passes.
//
//   BRENHOLLOW_FAULT_AT      the step that fails, counted from 1; 0 or unset: none, count only
//   BRENHOLLOW_FAULT_ERRNO   what an open that fails says (EIO unless set)
//   BRENHOLLOW_FAULT_SHORT   1: a write that fails gets half its bytes out first, and every
//                            write after it on that file fails
//   BRENHOLLOW_FAULT_JOURNAL the journal's path
//   BRENHOLLOW_FAULT_SERVER  the server's TCP port: connections to it are watched; a read that
//                            fails reads the end (the server closed the connection)
//   BRENHOLLOW_FAULT_REPORT  a file that gets one word per step, and "!" before the one that failed
//
// Written on the system calls alone: it runs inside the program before and after everything of
// its own, and must not call back into anything it interposes.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Watched : unsigned char
{
    None,
    Device,
    Journal,
    Lock,
    Server
};

constexpr int kMostDescriptors = 65536;

struct State
{
    std::mutex mutex;
    Watched watched[kMostDescriptors] = {};
    bool broken[kMostDescriptors] = {}; // a short write happened: the rest fails
    bool wrote[kMostDescriptors] = {};  // settings after a write are the close's restoring
    long step = 0;
    long failAt = 0;
    int openErrno = EIO;
    bool shortWrite = false;
    char journal[4096] = {};
    int server = -1;
    int report = -1;
    bool ready = false;
};

State& state()
{
    static State instance;
    return instance;
}

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void setUp(State& s)
{
    if (s.ready)
        return;
    s.ready = true;
    if (const char* at = std::getenv("BRENHOLLOW_FAULT_AT"))
        s.failAt = std::strtol(at, nullptr, 10);
    if (const char* number = std::getenv("BRENHOLLOW_FAULT_ERRNO"))
        s.openErrno = static_cast<int>(std::strtol(number, nullptr, 10));
    if (const char* half = std::getenv("BRENHOLLOW_FAULT_SHORT"))
        s.shortWrite = half[0] == '1';
    if (const char* journal = std::getenv("BRENHOLLOW_FAULT_JOURNAL"))
        std::snprintf(s.journal, sizeof s.journal, "%s", journal);
    if (const char* server = std::getenv("BRENHOLLOW_FAULT_SERVER"))
        s.server = static_cast<int>(std::strtol(server, nullptr, 10));
    if (const char* report = std::getenv("BRENHOLLOW_FAULT_REPORT"))
        s.report = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

Watched kindOfPath(const State& s, const char* path)
{
    if (path == nullptr)
        return Watched::None;
    if (std::strncmp(path, "/dev/pts/", 9) == 0)
        return Watched::Device;
    if (s.journal[0] != '\0' && std::strcmp(path, s.journal) == 0)
        return Watched::Journal;
    const char* base = std::strrchr(path, '/');
    if (base != nullptr && std::strncmp(base + 1, "LCK..", 5) == 0)
        return Watched::Lock;
    return Watched::None;
}

Watched kindOf(const State& s, int fd)
{
    return fd >= 0 && fd < kMostDescriptors ? s.watched[fd] : Watched::None;
}

// Counts a step; true when it is the one that fails.
bool step(State& s, const char* word)
{
    ++s.step;
    const bool fails = s.step == s.failAt;
    if (s.report >= 0) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%s%s\n", fails ? "!" : "", word);
        (void)syscall(SYS_write, s.report, line, static_cast<size_t>(n));
    }
    return fails;
}

const char* prefixed(Watched kind, const char* device, const char* journal, const char* lock,
                     const char* server = "")
{
    switch (kind) {
    case Watched::Device:
        return device;
    case Watched::Journal:
        return journal;
    case Watched::Lock:
        return lock;
    default:
        return server;
    }
}

// What a write that fails says: a device gone, a full disk, a server gone.
int writeErrno(Watched kind)
{
    return kind == Watched::Device ? EIO : kind == Watched::Server ? EPIPE : ENOSPC;
}

int portOf(const sockaddr* address)
{
    if (address == nullptr)
        return -1;
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

int opened(State& s, const char* path, int fd)
{
    if (fd >= 0 && fd < kMostDescriptors) {
        s.watched[fd] = kindOfPath(s, path);
        s.broken[fd] = false;
        s.wrote[fd] = false;
    }
    return fd;
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

int openWatched(Open open, OpenAt openAt, int dirfd, const char* path, int flags, mode_t mode)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    setUp(s);
    const Watched kind = kindOfPath(s, path);
    if (kind != Watched::None &&
        step(s, prefixed(kind, "device-open", "journal-open", "lock-open"))) {
        errno = kind == Watched::Device ? s.openErrno : kind == Watched::Journal ? EACCES : ENOSPC;
        return -1;
    }
    lock.unlock();
    const int fd = openAt != nullptr ? openAt(dirfd, path, flags, mode) : open(path, flags, mode);
    const int saved = errno;
    lock.lock();
    opened(s, path, fd);
    errno = saved;
    return fd;
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// A sync of the journal or the lock file, through @p real unless it is the step that fails.
int syncWatched(int fd, int (*real)(int))
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        const Watched kind = kindOf(s, fd);
        if (kind != Watched::None && kind != Watched::Device &&
            step(s, kind == Watched::Journal ? "journal-sync" : "lock-sync")) {
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<Open>("open");
    return openWatched(real, nullptr, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<Open>("open64");
    return openWatched(real, nullptr, AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenAt>("openat");
    return openWatched(nullptr, real, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenAt>("openat64");
    return openWatched(nullptr, real, dirfd, path, flags, mode);
}

int close(int fd)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (fd >= 0 && fd < kMostDescriptors) {
            s.watched[fd] = Watched::None;
            s.broken[fd] = false;
            s.wrote[fd] = false;
        }
    }
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        const Watched kind = kindOf(s, fd);
        if (kind == Watched::Device && step(s, "device-read")) {
            errno = EIO;
            return -1;
        }
        if (kind == Watched::Server && step(s, "server-read"))
            return 0;
    }
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    State& s = state();
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    {
        std::lock_guard lock(s.mutex);
        const Watched kind = kindOf(s, fd);
        if (kind == Watched::Device)
            s.wrote[fd] = true;
        if (kind != Watched::None && s.broken[fd]) {
            errno = writeErrno(kind);
            return -1;
        }
        if (kind != Watched::None && step(s, prefixed(kind, "device-write", "journal-write",
                                                      "lock-write", "server-write"))) {
            if (s.shortWrite && size > 1) {
                s.broken[fd] = true;
                return real(fd, buffer, size / 2);
            }
            errno = writeErrno(kind);
            return -1;
        }
    }
    return real(fd, buffer, size);
}

int connect(int fd, const sockaddr* address, socklen_t length)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        setUp(s);
        if (s.server >= 0 && portOf(address) == s.server && fd >= 0 && fd < kMostDescriptors) {
            s.watched[fd] = Watched::Server;
            s.broken[fd] = false;
            if (step(s, "server-connect")) {
                errno = ECONNREFUSED;
                return -1;
            }
        }
    }
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    return real(fd, address, length);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags)
{
    State& s = state();
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    {
        std::lock_guard lock(s.mutex);
        if (kindOf(s, fd) == Watched::Server) {
            if (s.broken[fd]) {
                errno = EPIPE;
                return -1;
            }
            if (step(s, "server-write")) {
                if (s.shortWrite && size > 1) {
                    s.broken[fd] = true;
                    return real(fd, buffer, size / 2, flags);
                }
                errno = EPIPE;
                return -1;
            }
        }
    }
    return real(fd, buffer, size, flags);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (kindOf(s, fd) == Watched::Server && step(s, "server-read"))
            return 0;
    }
    static const auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
    return real(fd, buffer, size, flags);
}

int tcsetattr(int fd, int when, const struct termios* settings)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (kindOf(s, fd) == Watched::Device &&
            step(s, s.wrote[fd] ? "device-restore" : "device-settings")) {
            errno = EIO;
            return -1;
        }
    }
    static const auto real = next<int (*)(int, int, const struct termios*)>("tcsetattr");
    return real(fd, when, settings);
}

int tcflush(int fd, int queue)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (kindOf(s, fd) == Watched::Device && step(s, "device-purge")) {
            errno = EIO;
            return -1;
        }
    }
    static const auto real = next<int (*)(int, int)>("tcflush");
    return real(fd, queue);
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return syncWatched(fd, real);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return syncWatched(fd, real);
}

} // extern "C"
