#include "port_watcher.h"
#include "printable.h"

#include <QFile>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

// Linux's inotify, asked as Qt's watcher would ask it, on a watcher of our own that goes at once.
namespace brenhollow {

std::optional<QString> PortWatcher::systemWillNotWatch(const QStringList& paths)
{
    const int watcher = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher < 0) {
        if (errno == EMFILE)
            return QStringLiteral("will not watch for it (its inotify watchers are used up: "
                                  "fs.inotify.max_user_instances)");
        return std::nullopt; // Qt tells of it, and falls back to a look of its own
    }
    std::optional<QString> why;
    for (const QString& path : paths) {
        if (::inotify_add_watch(watcher, QFile::encodeName(path).constData(),
                                IN_ATTRIB | IN_CREATE | IN_DELETE) < 0 &&
            errno == ENOSPC) {
            why = QStringLiteral("will not watch %1 (its inotify watches are used up: "
                                 "fs.inotify.max_user_watches)")
                      .arg(shownName(path));
            break;
        }
    }
    ::close(watcher);
    return why;
}

} // namespace brenhollow
