#pragma once

#include <QPoint>
#include <QRect>

namespace brenhollow {

/// @brief Where a window's frame goes: as @p frame has it, moved just enough to lie wholly
/// inside @p available (the screen without its panels). A frame larger than the area keeps
/// its top left corner on the area, where the title bar and the menu stay reachable.
[[nodiscard]] QPoint placeInside(const QRect& frame, const QRect& available);

} // namespace brenhollow
