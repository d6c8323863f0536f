#pragma once

#include <QByteArray>
#include <QString>

namespace brenhollow {

/// @brief The name a user gives a simulated device's terminal: a symbolic link, made only where
/// nothing is yet; empty when made, else the problem for the user.
[[nodiscard]] QString makePortLink(const QByteArray& link, const QByteArray& terminal);

/// @brief Removes @p link only while it still leads to @p terminal: if someone replaced it
/// meanwhile, it is theirs.
void removePortLink(const QByteArray& link, const QByteArray& terminal);

} // namespace brenhollow
