#pragma once

#include <QString>

namespace brenhollow {

/// @brief @p text with every control character (C0, DEL, C1) as "\xNN", and every mark that
/// changes how the text around it shows without showing itself (direction overrides, zero-width
/// marks) as "\uNNNN": what a device or the system says of a port, or a name, printed so that
/// it adds no line, no field and no terminal control, and reads as it is.
[[nodiscard]] QString escapedControls(const QString& text);

/// @brief @p name for a message: controls escaped, and cut in the middle with "…" when longer
/// than a message has room for.
[[nodiscard]] QString shownName(const QString& name);

} // namespace brenhollow
