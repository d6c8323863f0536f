#pragma once

#include <QString>

namespace brenhollow {

/// @brief The executable's file name without its folder, cut at its first ".", with every
/// letter after the first in lower case: "C:/Tools/BRENHOLLOW.EXE" gives "Brenhollow".
[[nodiscard]] QString programTitle(const QString& executablePath);

} // namespace brenhollow
