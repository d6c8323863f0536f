/*
 * Puts port names into the Windows device namespace and leaves paths as they are, with no answer
 * about owners or device kinds.
 */
#include "device_names.h"

#include <QFileInfo>

namespace brenhollow::device_names {

QString systemLocation(const QString& port)
{
    // The device namespace reaches every port, COM10 and above too.
    return QStringLiteral("\\\\.\\") + port;
}

QString devicePath(const QString& path)
{
    return path;
}

std::optional<QString> notATerminal(const QString&)
{
    return std::nullopt;
}

QString deviceLockName(const QString& path)
{
    return path;
}

QString identity(const QString& location)
{
    // The canonical path is empty for what does not exist; the location then stands for itself.
    const QString canonical = QFileInfo(location).canonicalFilePath();
    return canonical.isEmpty() ? location : canonical;
}

std::optional<Ownership> ownership(const QString&)
{
    return std::nullopt;
}

} // namespace brenhollow::device_names
