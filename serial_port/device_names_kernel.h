#pragma once

#include <QString>
#include <sys/types.h>

// What the kernel tells of a character device by its number, for the names every POSIX
// system shares (device_names_unix.cpp): its own file per system, a stand-in where it tells
// nothing.
namespace brenhollow::device_names {

/// @brief The kernel's class of the device @p number ("tty", "mem"); empty where unknown.
[[nodiscard]] QString kernelClass(dev_t number);

/// @brief The kernel's name of the device @p number below /dev ("ttyUSB0"); empty where
/// unknown.
[[nodiscard]] QString kernelName(dev_t number);

} // namespace brenhollow::device_names
