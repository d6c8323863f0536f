#pragma once

namespace brenhollow {

/// @brief Whether the descriptor (0, 1 or 2 for the standard streams) is a terminal, where a
/// person reads.
[[nodiscard]] bool isTerminal(int descriptor);

/// @brief How many columns the terminal at @p descriptor has now; 0 where it does not say.
[[nodiscard]] int terminalColumns(int descriptor);

} // namespace brenhollow
