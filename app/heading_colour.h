#pragma once

#include <QColor>

namespace brenhollow {

/// @brief The contrast ratio of two colours as WCAG 2 defines it, from 1 to 21.
[[nodiscard]] double contrastRatio(const QColor& one, const QColor& other);

/// @brief The headings' blue (#0000FF) where it reads on @p face, at a contrast of at least
/// 4.5:1; on a face where it does not (a dark palette), the blue moved the least towards white,
/// or else towards black, that does.
[[nodiscard]] QColor headingColour(const QColor& face);

} // namespace brenhollow
