#pragma once

#include <QString>

namespace brenhollow {
class ComPort;
}

// The network ports live in a module of their own, loaded the first time a server's port is
// named: a local port's run maps no network library.
namespace brenhollow::network_module {

/// @brief The module's one entry: a closed port for a server's port name the command line has
/// checked; null for any other name. The caller owns it.
using MakePort = ComPort* (*)(const QString& name);
inline constexpr char kMakePortSymbol[] = "brenhollow_make_network_port";
/// @brief What the module and the program must both say, or they were not built together.
using BuildId = const char* (*)();
inline constexpr char kBuildIdSymbol[] = "brenhollow_network_build_id";

} // namespace brenhollow::network_module
