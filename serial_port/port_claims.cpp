/*
 * Turns a port's name into the lock file name to look for, reads a pid from such a file's text,
 * and words the holder for messages.
 */
#include "port_claims.h"

namespace brenhollow::port_claims {

QString lockFileName(const QString& lockName)
{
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
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        pid = pid * 10 + (text[at] - '0');
        // Checked after each digit, so the next step's tenfold still fits a long long; leading
        // zeros cost nothing, and "0000001234" gives 1234.
        if (pid > 0x7fffffff)
            return std::nullopt; // no process has such a pid
    }
    // Zero must not pass as a pid: kill(0, 0) asks about the caller's own process group, and the
    // lock would look held.
    if (digits == 0 || pid == 0)
        return std::nullopt;
    return pid;
}

QString holderText(const Holder& holder)
{
    if (holder.name.isEmpty())
        return QStringLiteral("held by pid %1").arg(holder.pid);
    return QStringLiteral("held by pid %1 (%2)").arg(holder.pid).arg(holder.name);
}

} // namespace brenhollow::port_claims
