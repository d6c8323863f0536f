#include "device_names.h"
#include "device_names_kernel.h"

#include <QFile>
#include <QFileInfo>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace brenhollow::device_names {

QString systemLocation(const QString& port)
{
    // Anything with a "/" is a path, "./dev1" too, taken from the working directory.
    return port.contains(u'/') ? port : QStringLiteral("/dev/") + port;
}

std::optional<QString> notATerminal(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    switch (info.st_mode & S_IFMT) {
    case S_IFCHR:
        break;
    case S_IFREG:
        return QStringLiteral("it is a regular file");
    case S_IFIFO:
        return QStringLiteral("it is a FIFO");
    case S_IFDIR:
        return QStringLiteral("it is a directory");
    case S_IFSOCK:
        return QStringLiteral("it is a socket");
    case S_IFBLK:
        return QStringLiteral("it is a block device");
    default:
        return QStringLiteral("it is no device");
    }
    // The kernel's class for the number, where it tells one (pseudo-terminals it has not).
    const QString kind = kernelClass(info.st_rdev);
    if (kind.isEmpty() || kind == u"tty")
        return std::nullopt;
    return QStringLiteral("it is a character device that is no terminal (%1)").arg(kind);
}

QString devicePath(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return path;
    struct stat info
    {
    };
    // The kernel's name for the number, where it tells one (pseudo-terminals it has not).
    if (::stat(QFile::encodeName(resolved).constData(), &info) == 0 && S_ISCHR(info.st_mode)) {
        if (const QString name = kernelName(info.st_rdev); !name.isEmpty())
            return QStringLiteral("/dev/") + name;
    }
    return resolved;
}

QString deviceLockName(const QString& path)
{
    const QString device = devicePath(path);
    return device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
}

QString identity(const QString& location)
{
    // A device by its number (links and bind mounts lead to the same one), else by its path
    // with every link resolved.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(location).constData(), &info) == 0 && S_ISCHR(info.st_mode))
        return QStringLiteral("device %1").arg(static_cast<qulonglong>(info.st_rdev));
    const QString canonical = QFileInfo(location).canonicalFilePath();
    return canonical.isEmpty() ? location : canonical;
}

std::optional<Ownership> ownership(const QString& location)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(location).constData(), &info) != 0)
        return std::nullopt;
    const passwd* user = ::getpwuid(info.st_uid);
    const group* team = ::getgrgid(info.st_gid);
    return Ownership{user ? QString::fromLocal8Bit(user->pw_name) : QString::number(info.st_uid),
                     team ? QString::fromLocal8Bit(team->gr_name) : QString::number(info.st_gid),
                     static_cast<unsigned>(info.st_mode & 07777)};
}

} // namespace brenhollow::device_names
