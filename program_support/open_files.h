#pragma once

#include <cstdint>

namespace brenhollow {

/// @brief Raises this process's limit of open files to the most the system lets it have, as a
/// program that may open a file or two for each of a thousand ports should (the usual soft
/// limit is 1,024 under a hard one many times that).
void raiseOpenFileLimit();

/// @brief How many files this process may have open; 0 where the system does not say.
[[nodiscard]] std::uint64_t openFileLimit();

} // namespace brenhollow
