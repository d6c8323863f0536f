#pragma once

#include <QString>
#include <optional>

// What each system shows of the processes that have a device open, for the lock file rules
// every POSIX system shares (port_claims_unix.cpp): its own file per system, a stand-in where
// the system shows nothing.
namespace brenhollow::port_claims {

/// @brief The command @p pid runs, as the system names it; empty when it cannot be seen.
[[nodiscard]] QString commandName(long long pid);

/// @brief Whether @p pid has @p device open; none when its descriptors cannot be seen.
[[nodiscard]] std::optional<bool> hasDeviceOpen(long long pid, const QString& device);

} // namespace brenhollow::port_claims
