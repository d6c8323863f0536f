#include "failure_texts.h"

#include "device_names.h"
#include "open_files.h"
#include "port_claims.h"
#include "printable.h"
#include "remote_address.h"

#include <cerrno>
#include <cstring>

namespace brenhollow {
namespace {

// What would give the rights, from the device file's owner, group and mode as they are.
QString permissionCause(const QString& port)
{
    if (const auto rights = device_names::ownership(device_names::systemLocation(port)))
        return permissionHint(rights->owner, rights->group, rights->mode);
    return permissionHint({}, QStringLiteral("dialout"), 0660);
}

} // namespace

QString permissionHint(const QString& owner, const QString& group, unsigned mode)
{
    // The group helps only where it may both read and write.
    if ((mode & 060) == 060)
        return QStringLiteral("no permission to open it; only root and the members of the "
                              "group '%1' may (sudo usermod -aG %1 \"$USER\", then log in again)")
            .arg(group);
    return QStringLiteral("no permission to open it; the device belongs to %1:%2 with mode %3, "
                          "which lets no group read and write it: a udev rule or the administrator "
                          "must change "
                          "that")
        .arg(owner.isEmpty() ? QStringLiteral("?") : owner, group,
             QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')));
}

QString describeFailure(const QString& port, const QString& what, int errorNumber,
                        const QString& detail)
{
    QString cause;
    // Said last, after the system's words.
    QString hint;
    switch (errorNumber) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        cause = QStringLiteral("no such port");
        hint = serverNameHint(port);
        break;
    case EACCES:
    case EPERM: {
        cause = permissionCause(port);
        break;
    }
    case ETIMEDOUT:
        cause = detail.isEmpty() ? what : detail;
        break;
    case EMFILE:
        // The limit was raised as far as the system lets this program: the rest is the
        // user's to raise.
        cause = QStringLiteral("%1: this program may have no more files open (its limit, %2, "
                               "is reached: raise it with ulimit -n, or LimitNOFILE= for a "
                               "service)")
                    .arg(what)
                    .arg(openFileLimit());
        break;
    case ENOTTY:
        cause = QStringLiteral("not a serial port");
        if (!detail.isEmpty())
            cause += QStringLiteral(": ") + detail;
        break;
    case EBUSY:
    case EEXIST: {
        const QString location = device_names::systemLocation(port);
        const auto holder =
            detail.isEmpty()
                ? port_claims::findHolder(location, device_names::deviceLockName(location))
                : std::nullopt;
        // What the port found while it refused the open stands; only else is it looked for.
        if (!detail.isEmpty())
            cause = QStringLiteral("busy: ") + detail;
        else if (holder)
            cause = QStringLiteral("busy: ") + port_claims::holderText(*holder);
        else
            cause = QStringLiteral("busy: another program holds it");
        break;
    }
    default:
        cause = what;
        break;
    }
    QString text = shownName(port) + QStringLiteral(": ") + cause;
    // "not a serial port: it is a directory" says it all, and so does the limit of open files;
    // the system's words ("Inappropriate ioctl for device") would say it again.
    if (errorNumber != 0 && !(errorNumber == ENOTTY && !detail.isEmpty()) && errorNumber != EMFILE)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
    if (!hint.isEmpty())
        text += QStringLiteral("; ") + hint;
    return text;
}

FailureKind failureKindOf(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return FailureKind::Missing;
    case EACCES:
    case EPERM:
        return FailureKind::Permission;
    case EBUSY:
    case EEXIST:
        return FailureKind::Busy;
    case ETIMEDOUT:
        return FailureKind::Unchecked;
    default:
        return FailureKind::Failed;
    }
}

} // namespace brenhollow
