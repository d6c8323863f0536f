#pragma once

#include <QString>
#include <optional>

// What a port's name says, whatever kind of port it names: for callers that must not tell
// the kinds apart.
namespace brenhollow::port_names {

/// @brief What is wrong with @p name as a port's name, for the user; none for a good one.
[[nodiscard]] std::optional<QString> problem(const QString& name);

/// @brief One text per port, however it was named: two names with the same identity are the
/// same port.
[[nodiscard]] QString identity(const QString& name);

/// @brief What a wait for the port is, in the user's words: "waiting for ttyUSB0 to appear",
/// "waiting for the server at rfc2217://gateway:4001".
[[nodiscard]] QString waitingText(const QString& name);

} // namespace brenhollow::port_names
