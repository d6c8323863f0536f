/*
 * Finds out whether a lock file claims a serial port for a running process. heldElsewhere builds
 * the file name and walks the usual Unix lock folders; inspect opens each candidate, has holderPid
 * read the process number and asks the kernel whether that process exists. The first sign of a
 * holder ends the walk, and files whose process is gone are unlinked on the way. On other systems
 * no file is looked up.
 */
#include "port_lock.h"

#include <QFile>
#include <array>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brenhollow::port_lock {

QString lockFileName(const QString& lockName)
{
    // A slash would name a subfolder: "pts/3" becomes "LCK..pts_3".
    QString name = lockName;
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

QStringList lockFolders()
{
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/run/lock"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp")};
}

std::optional<long long> holderPid(std::string_view text)
{
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos)
        return std::nullopt;
    long long pid = 0;
    std::size_t digits = 0;
    // Stops at the first non-digit, so "  1234 abc" gives 1234. The limit inside also keeps the
    // later cast to pid_t in range.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        pid = pid * 10 + (text[at] - '0');
        if (pid > 0x7fffffff)
            return std::nullopt; // no process has such a pid
    }
    // Zero must not pass: kill() with pid 0 addresses the caller's own process group, so the file
    // would look held.
    if (digits == 0 || pid == 0)
        return std::nullopt;
    return pid;
}

#ifdef Q_OS_UNIX
namespace {

bool processExists(long long pid)
{
    // EPERM: it exists, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

State inspect(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0)
        return State::Absent;
    if (!S_ISREG(info.st_mode))
        return State::NotAFile;
    // O_NOFOLLOW refuses a link put there since lstat, and O_NONBLOCK keeps a FIFO from stalling
    // the open.
    const int fd =
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? State::Absent : State::NotAFile;
    // Swapped for something else since lstat: judge what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return State::NotAFile;
    }
    std::array<char, 64> head{};
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0)
        return State::NoHolder;
    const auto pid = holderPid(std::string_view(head.data(), static_cast<std::size_t>(got)));
    if (!pid)
        return State::NoHolder;
    return processExists(*pid) ? State::Held : State::HolderGone;
}

bool heldElsewhere(const QString& lockName)
{
    const QString file = lockFileName(lockName);
    for (const QString& folder : lockFolders()) {
        const QString path = folder + u'/' + file;
        switch (inspect(path)) {
        case State::Held:
        // What cannot be judged counts as held: a link, a folder, or a file that may not be
        // opened.
        case State::NotAFile:
            return true;
        case State::HolderGone:
            ::unlink(QFile::encodeName(path).constData());
            break;
        case State::Absent:
        case State::NoHolder:
            break;
        }
    }
    return false;
}
#else
State inspect(const QString&)
{
    return State::Absent;
}

bool heldElsewhere(const QString&)
{
    return false; // Windows opens ports exclusively by itself
}
#endif

} // namespace brenhollow::port_lock
