#pragma once

#include <QByteArray>

namespace brenhollow {

/// @brief What the window's command line asks for before anything of Qt starts, so that it
/// also works with no display. The window takes nothing else of its own; Qt's options pass on
/// to Qt, and any other argument is ignored.
enum class EarlyRequest
{
    None,
    Version,
    Help
};

[[nodiscard]] EarlyRequest earlyRequest(int argc, const char* const* argv);

/// @brief What --version and --help print.
[[nodiscard]] QByteArray versionText();
[[nodiscard]] QByteArray helpText();

} // namespace brenhollow
