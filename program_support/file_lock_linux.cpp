#include "file_lock.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Who holds a lock, as Linux lists every lock in /proc/locks.
namespace brenhollow {

std::optional<QString> fileLockHolder(int handle)
{
    struct stat file
    {
    };
    if (::fstat(handle, &file) != 0)
        return std::nullopt;
    // The file as MAJOR:MINOR:INODE (the device in hex):
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(static_cast<qulonglong>(file.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's line starts "1: ->", which moves every field by one.
        if (fields.size() < 6 || fields[1] == "->" || fields[5] != wanted)
            continue;
        const QByteArray pid = fields[4];
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        QString name;
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(comm.read(64)).trimmed();
        return name.isEmpty() ? QStringLiteral("pid %1").arg(QString::fromLatin1(pid))
                              : QStringLiteral("pid %1, %2").arg(QString::fromLatin1(pid), name);
    }
    return std::nullopt;
}

} // namespace brenhollow
