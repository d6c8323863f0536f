/*
 * Makes and removes a symbolic link to a terminal; both calls take the same pair of paths, so that
 * removal can tell this link from one put in its place.
 */
#include "port_link.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace brenhollow {

QString makePortLink(const QByteArray& link, const QByteArray& terminal)
{
    struct stat existing
    {
    };
    // lstat looks at the link itself, so a dangling link also counts as existing.
    if (::lstat(link.constData(), &existing) == 0)
        return QStringLiteral("%1: exists already; --link makes a new link only")
            .arg(QString::fromLocal8Bit(link));
    if (::symlink(terminal.constData(), link.constData()) != 0)
        return QStringLiteral("%1: could not make the link (%2)")
            .arg(QString::fromLocal8Bit(link), QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

void removePortLink(const QByteArray& link, const QByteArray& terminal)
{
    if (link.isEmpty())
        return;
    std::array<char, 4096> target{};
    // readlink adds no terminating null, so the comparison goes by the returned length.
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
    if (length > 0 && QByteArray(target.data(), length) == terminal)
        ::unlink(link.constData());
}

} // namespace brenhollow
