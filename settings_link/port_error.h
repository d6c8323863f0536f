#pragma once

#include <stdexcept>
#include <string>

namespace brenhollow {

/// @brief A failure of the serial port, carrying the text the user is shown.
class PortError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace brenhollow
