#include "frames.h"

#include <cstdint>
#include <cstdlib>

namespace brenhollow {

std::string numberField(int value)
{
    // Widen first: the magnitude of INT_MIN does not fit an int.
    const auto magnitude = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(value)));
    std::string digits = std::to_string(magnitude);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string buildWriteFrame(int address, BusRate rate)
{
    std::string frame;
    frame += kAddressStart;
    frame += numberField(address);
    frame += kRateStart;
    frame += numberField(rate.code());
    return frame;
}

} // namespace brenhollow
