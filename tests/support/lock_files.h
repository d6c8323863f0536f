#pragma once

#include "device_names.h"
#include "port_claims.h"

#include <QFile>
#include <QString>

namespace brenhollow::test {

/// The lock file for @p port in the machine's lock folder, where Qt and other serial programs
/// put it.
inline QString machineLockFile(const QString& port)
{
    return QStringLiteral("/var/lock/") + port_claims::lockFileName(device_names::deviceLockName(
                                              device_names::systemLocation(port)));
}

/// Removes whatever stands at a lock path when the test ends, passed or failed, so that no
/// test leaves a file in the machine's lock folder.
class LockFileCleanup
{
public:
    explicit LockFileCleanup(QString path) : m_path(std::move(path)) {}
    ~LockFileCleanup() { QFile::remove(m_path); }
    LockFileCleanup(const LockFileCleanup&) = delete;
    LockFileCleanup& operator=(const LockFileCleanup&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

} // namespace brenhollow::test
