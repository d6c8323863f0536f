/*
 * Fits a rectangle into an area by treating each axis alone.
 */
#include "window_placement.h"

#include <algorithm>

namespace brenhollow {
namespace {

int placeSpan(int start, int length, int areaStart, int areaLength)
{
    // Length 800 from 1500 in a 1920 area gives 1120; length 2000 gives -80, raised to 0.
    const int lastStart = areaStart + areaLength - length;
    return std::max(areaStart, std::min(start, lastStart));
}

} // namespace

QPoint placeInside(const QRect& frame, const QRect& available)
{
    return {placeSpan(frame.x(), frame.width(), available.x(), available.width()),
            placeSpan(frame.y(), frame.height(), available.y(), available.height())};
}

} // namespace brenhollow
