#include "port_claims.h"
#include "port_claims_look.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Other programs' claims as every POSIX system shows them: lock files; who has the device
// open is the system's own look (port_claims_look.h).
namespace brenhollow::port_claims {

namespace {

bool processExists(long long pid)
{
    // EPERM: it exists, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

struct Look
{
    State state;
    std::optional<long long> pid;
    /// How long since it was last written.
    std::chrono::seconds age{0};
};

std::chrono::seconds ageOf(const struct stat& info)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto written = std::chrono::seconds{info.st_mtime};
    return std::max(std::chrono::seconds{0},
                    std::chrono::duration_cast<std::chrono::seconds>(now) - written);
}

// What is true of a lock this user may not remove, for the message.
QString onlyWhoCanRemove(const QString& path)
{
    struct stat lockInfo
    {
    };
    const passwd* owner = ::lstat(QFile::encodeName(path).constData(), &lockInfo) == 0
                              ? ::getpwuid(lockInfo.st_uid)
                              : nullptr;
    return owner ? QStringLiteral("its owner (%1) or the administrator")
                       .arg(QString::fromLocal8Bit(owner->pw_name))
                 : QStringLiteral("the administrator");
}

// What stands at @p path, and the pid it names: without following a link, without blocking,
// reading at most a few bytes of a regular file of a lock file's size.
Look look(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0)
        return {State::Absent, std::nullopt};
    if (!S_ISREG(info.st_mode))
        return {State::NotAFile, std::nullopt};
    const int fd =
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? State::Absent : State::NotAFile, std::nullopt};
    // Swapped for something else since lstat: judge what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {State::NotAFile, std::nullopt};
    }
    if (info.st_size > kMostLockBytes) {
        ::close(fd);
        return {State::TooLarge, std::nullopt};
    }
    std::array<char, 64> head{};
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    const auto pid = got > 0
                         ? holderPid(std::string_view(head.data(), static_cast<std::size_t>(got)))
                         : std::nullopt;
    if (!pid)
        return {State::NoHolder, std::nullopt, ageOf(info)};
    return {processExists(*pid) ? State::Held : State::HolderGone, pid, ageOf(info)};
}

} // namespace

std::optional<Holder> findHolder(const QString& devicePath, const QString& lockName)
{
    // The lock file's holder first: it says it holds the port, where others merely have it open.
    for (const QString& folder : lockFolders()) {
        const Look lock = look(folder + u'/' + lockFileName(lockName));
        // A pid written in another pid namespace may be some other process here (pid 2 is
        // kthreadd): it is named only when it has the device open, or cannot be seen.
        if (lock.state == State::Held && *lock.pid != ::getpid() &&
            hasDeviceOpen(*lock.pid, devicePath) != std::optional<bool>(false))
            return Holder{*lock.pid, commandName(*lock.pid)};
    }
    return deviceHolder(devicePath).holder;
}

HolderSearch deviceHolder(const QString& device)
{
    const DeviceSearch search = deviceOpenElsewhere(device);
    if (search.pid)
        return {Holder{*search.pid, commandName(*search.pid)}, true, search.interrupted};
    return {std::nullopt, search.finished, search.interrupted};
}

State inspect(const QString& path)
{
    return look(path).state;
}

std::optional<QString> heldElsewhere(const QString& lockName, const QString& device)
{
    const QString file = lockFileName(lockName);
    for (const QString& folder : lockFolders()) {
        const QString path = folder + u'/' + file;
        const Look lock = look(path);
        switch (lock.state) {
        case State::Held:
            return QString();
        case State::NotAFile:
            return QStringLiteral("%1 stands where its lock file goes, and is no lock file")
                .arg(path);
        case State::TooLarge:
            return QStringLiteral("its lock file %1 is too large to be a lock").arg(path);
        case State::NoHolder:
            // A program writes its pid right after it makes its lock; one that was killed
            // between the two leaves it empty. Past that moment it holds nothing: judged as a
            // lock whose holder ended is, never as a holder that is not there.
            if (lock.age < kFreshLock)
                break; // Qt judges it
            [[fallthrough]];
        case State::HolderGone: {
            // Its pid is gone here, yet someone has the device open: a holder in another pid
            // namespace, whose pid means nothing here. Its lock stands.
            // A look cut short by a signal proves nothing: the lock stays.
            const DeviceSearch search = deviceOpenElsewhere(device);
            if (search.pid || !search.finished || search.interrupted)
                return QString();
            if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
                // What is true of it: its pid runs not here, which may be a program that has
                // ended or one in another pid namespace this program cannot see into.
                if (!lock.pid)
                    return QStringLiteral("the lock file %1 is empty, left by a program that "
                                          "ended, and only %2 can remove it")
                        .arg(path, onlyWhoCanRemove(path));
                return QStringLiteral("the lock file %1 names pid %2, which is not running "
                                      "here (a program that has ended, or one in a container), "
                                      "and only %3 can remove it")
                    .arg(path)
                    .arg(*lock.pid)
                    .arg(onlyWhoCanRemove(path));
            }
            break;
        }
        case State::Absent:
            break;
        }
    }
    return std::nullopt;
}

} // namespace brenhollow::port_claims
