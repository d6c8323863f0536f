#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace brenhollow {

/// @brief Tells when a port that could not be opened may have changed: its device file or a
/// folder on the way to it has an entry made or removed, or the file's rights change. Nothing
/// runs meanwhile: the system tells of the change (inotify where there is one). Where the
/// system will not watch a path (its inotify watches are used up), it says so once and tells
/// once a second instead.
class PortWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit PortWatcher(QString port, QObject* parent = nullptr);

    /// @brief Watches the paths as they stand now; called again after each change, as the
    /// nearest folder that exists moves closer to the port.
    void watch();
    void stop();

signals:
    /// @brief Queued: the port is worth trying again.
    void changed();
    /// @brief Once: the system would not watch, so a look once a second stands in; @p why is
    /// for the user.
    void watchingByTimer(const QString& why);

private:
    /// @brief Where the system will not watch @p paths (its watches, or its watchers, used up),
    /// why, for the user; asked before the paths are given to Qt, which would fall back to a
    /// look of its own without a word, or warn in its own words.
    [[nodiscard]] static std::optional<QString> systemWillNotWatch(const QStringList& paths);

    QString m_port;
    QFileSystemWatcher m_watcher;
    QTimer m_everySecond;
};

} // namespace brenhollow
