#include "port_watcher.h"

#include "device_names.h"
#include "printable.h"
#include "protocol.h"

#include <QDir>
#include <QFileInfo>

namespace brenhollow {

PortWatcher::PortWatcher(QString port, QObject* parent) : QObject(parent), m_port(std::move(port))
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::changed,
            Qt::QueuedConnection);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PortWatcher::changed,
            Qt::QueuedConnection);
    m_everySecond.setInterval(kPollPeriod);
    connect(&m_everySecond, &QTimer::timeout, this, &PortWatcher::changed);
}

void PortWatcher::watch()
{
    if (m_everySecond.isActive())
        return; // the system would not watch: the timer looks, and nothing asks it again
    // The system tells of every entry made in a folder: the port's own, or the nearest one
    // that exists on the way to it (a by-id folder appears with its first device), and, for a
    // link whose device is not there yet, the device's folder; the port itself for its rights.
    QStringList paths;
    const auto towards = [&paths](const QString& path) {
        QFileInfo at(path);
        if (at.exists() && !at.isSymLink())
            paths << at.absoluteFilePath();
        QString folder = at.absolutePath();
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
            folder = QFileInfo(folder).absolutePath();
        paths << folder;
    };
    const QString location = device_names::systemLocation(m_port);
    towards(location);
    const QFileInfo link(location);
    if (link.isSymLink())
        towards(link.symLinkTarget());
    paths.removeDuplicates();
    QStringList gone = m_watcher.files() + m_watcher.directories();
    for (const QString& path : std::as_const(paths))
        gone.removeAll(path);
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    QStringList added;
    for (const QString& path : std::as_const(paths)) {
        if (!m_watcher.files().contains(path) && !m_watcher.directories().contains(path))
            added << path;
    }
    if (added.isEmpty())
        return;
    std::optional<QString> why = systemWillNotWatch(added);
    if (!why) {
        const QStringList unwatched = m_watcher.addPaths(added);
        if (unwatched.isEmpty())
            return;
        why = QStringLiteral("will not watch %1 (its inotify watches may be used up: "
                             "fs.inotify.max_user_watches)")
                  .arg(shownName(unwatched.front()));
    }
    m_everySecond.start();
    emit watchingByTimer(
        QStringLiteral("%1: the system %2; looking for the port once a second instead")
            .arg(shownName(m_port), *why));
}

void PortWatcher::stop()
{
    m_everySecond.stop();
    const QStringList all = m_watcher.files() + m_watcher.directories();
    if (!all.isEmpty())
        m_watcher.removePaths(all);
}

} // namespace brenhollow
