#pragma once

namespace brenhollow {

/// @brief Asks the system to put what was written to the open file @p handle (a QFile's
/// handle()) on its storage before returning, so that a power cut does not lose it; false
/// with errno set when it cannot.
[[nodiscard]] bool syncFileData(int handle);

} // namespace brenhollow
