#pragma once

#include "port_failure.h"

#include <QString>

namespace brenhollow {

/// @brief Why a local port could not be opened, sent to or kept, in plain words, with the
/// system's error text and, for permissions, the group that may open the port; for a busy port,
/// who holds it where the system shows it.
[[nodiscard]] QString describeFailure(const QString& port, const QString& what, int errorNumber,
                                      const QString& detail = {});

/// @brief What would give the rights to open a device file of this owner, group and mode: the
/// group where it may read and write, otherwise the owner and mode as they are and who must
/// change them.
[[nodiscard]] QString permissionHint(const QString& owner, const QString& group, unsigned mode);

/// @brief The kind of an open failure's error number: missing, busy, permission, unchecked or
/// failed.
[[nodiscard]] FailureKind failureKindOf(int errorNumber);

} // namespace brenhollow
