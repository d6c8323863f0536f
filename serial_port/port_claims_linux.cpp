#include "port_claims.h"
#include "port_claims_look.h"
#include "termination_signals.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

// Who has a device open, as Linux shows it: the descriptors under /proc.
namespace brenhollow::port_claims {

QString commandName(long long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

namespace {

// Whether the look must stop: a signal came, or its time is up.
bool lookOver(std::chrono::steady_clock::time_point until)
{
    return terminationRequested() != 0 || std::chrono::steady_clock::now() >= until;
}

enum class Shown
{
    Open,
    NotOpen,
    LookOver
};

// Hands @p seen each character device the descriptors in the folder @p fdFolder (one
// process's /proc/PID/fd) have open, until it says that is enough (Open); closes the folder.
// Read with getdents64 into a buffer of its own: fdopendir would add two system calls and an
// allocation for each process, and a look visits every process.
template <typename Seen>
Shown descriptorsShowAny(int fdFolder, std::chrono::steady_clock::time_point until, Seen seen)
{
    alignas(dirent64) char buffer[8192];
    std::size_t looked = 0;
    for (;;) {
        const ssize_t got = ::getdents64(fdFolder, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* fd = reinterpret_cast<const dirent64*>(buffer + at);
            at += fd->d_reclen;
            if (++looked % 1024 == 0 && lookOver(until)) {
                ::close(fdFolder);
                return Shown::LookOver;
            }
            // What the system has cached of the file, as fuser asks: a plain stat follows the
            // link into the file's own file system, and one whose server never answers (a hung
            // FUSE server, a hard NFS mount whose server is gone) would hold this program there
            // for ever.
            struct statx info
            {
            };
            if (fd->d_name[0] != '.' &&
                ::statx(fdFolder, fd->d_name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE,
                        &info) == 0 &&
                S_ISCHR(info.stx_mode) &&
                seen(static_cast<dev_t>(makedev(info.stx_rdev_major, info.stx_rdev_minor)))) {
                ::close(fdFolder);
                return Shown::Open;
            }
        }
    }
    ::close(fdFolder);
    return Shown::NotOpen;
}

Shown descriptorsShow(int fdFolder, dev_t device, std::chrono::steady_clock::time_point until)
{
    return descriptorsShowAny(fdFolder, until, [device](dev_t open) { return open == device; });
}

int openDescriptorFolder(int procFd, const char* pid)
{
    const std::string folder = std::string(pid) + "/fd";
    return ::openat(procFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

std::optional<dev_t> deviceNumber(const QString& device)
{
    struct stat info
    {
    };
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &info) != 0 ||
        !S_ISCHR(info.st_mode))
        return std::nullopt;
    return info.st_rdev;
}

} // namespace

std::optional<bool> hasDeviceOpen(long long pid, const QString& device)
{
    const auto number = deviceNumber(device);
    const int fdFolder = openDescriptorFolder(AT_FDCWD, ("/proc/" + std::to_string(pid)).c_str());
    if (!number || fdFolder < 0) {
        if (fdFolder >= 0)
            ::close(fdFolder);
        return std::nullopt;
    }
    const Shown shown =
        descriptorsShow(fdFolder, *number, std::chrono::steady_clock::now() + kMostLook);
    if (shown == Shown::LookOver)
        return std::nullopt;
    return shown == Shown::Open;
}

namespace {

// Every other process's descriptors, handed to @p seen (its pid and a character device it has
// open) until it says it has found what it looks for: whether the look went through every
// process. A look the machine makes very long (a million descriptors) ends at its limit
// unfinished: what it has not seen may hold the port.
template <typename Seen> bool lookThroughProcesses(Seen seen)
{
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return false;
    bool finished = true;
    const long long self = ::getpid();
    const int procFd = ::dirfd(processes);
    const auto until = std::chrono::steady_clock::now() + kMostLook;
    for (;;) {
        if (lookOver(until)) {
            finished = false;
            break;
        }
        const dirent* entry = ::readdir(processes);
        if (!entry)
            break;
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const int fdFolder = openDescriptorFolder(procFd, entry->d_name);
        if (fdFolder < 0)
            continue; // another user's, or gone: what cannot be seen is not held against it
        const Shown shown = descriptorsShowAny(
            fdFolder, until, [&seen, pid](dev_t open) { return seen(pid, open); });
        if (shown == Shown::Open)
            break;
        if (shown == Shown::LookOver) {
            finished = false;
            break;
        }
    }
    ::closedir(processes);
    return finished;
}

// A process other than this one with the character device @p device open.
DeviceSearch processWithDeviceOpen(dev_t device)
{
    DeviceSearch found;
    found.finished = lookThroughProcesses([&found, device](long long pid, dev_t open) {
        if (open != device)
            return false;
        found.pid = pid;
        return true;
    });
    return found;
}

// Every character device other processes have open, with the first process seen to have
// each: one look that answers for many devices.
struct Census
{
    bool taken = false;
    bool finished = true;
    std::unordered_map<dev_t, long long> holders;
};

Census takeCensus()
{
    Census census;
    census.taken = true;
    census.finished = lookThroughProcesses([&census](long long pid, dev_t open) {
        census.holders.try_emplace(open, pid);
        return false;
    });
    return census;
}

// The look a SharedLook of this thread shares, if one lives.
thread_local Census* t_shared = nullptr;
thread_local int t_sharers = 0;

} // namespace

SharedLook::SharedLook()
{
    if (t_sharers++ == 0)
        t_shared = new Census;
}

SharedLook::~SharedLook()
{
    if (--t_sharers == 0) {
        delete t_shared;
        t_shared = nullptr;
    }
}

DeviceSearch deviceOpenElsewhere(const QString& device)
{
    const auto number = deviceNumber(device);
    if (!number)
        return {};
    DeviceSearch search;
    if (!t_shared) {
        search = processWithDeviceOpen(*number);
    } else {
        if (!t_shared->taken)
            *t_shared = takeCensus();
        // A look cut short proves nothing of what it did not see.
        if (const auto holder = t_shared->holders.find(*number); holder != t_shared->holders.end())
            search = {holder->second, true};
        else
            search = {std::nullopt, t_shared->finished};
    }
    search.interrupted = terminationRequested() != 0;
    return search;
}

} // namespace brenhollow::port_claims
