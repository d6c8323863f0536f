#pragma once

#include "com_port.h"

#include <QString>
#include <memory>

namespace brenhollow {

/// @brief The port a name leads to, closed: a serial port, or a port on a serial device
/// server (its module loaded the first time one is named). A server's port whose module
/// cannot be loaded is a port that fails to open, and says why.
[[nodiscard]] std::unique_ptr<ComPort> makePort(const QString& name);

} // namespace brenhollow
