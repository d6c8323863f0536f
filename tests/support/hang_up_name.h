#pragma once

#include "simulated_device.h"

#include <gtest/gtest.h>
#include <string>

namespace brenhollow::test {

/// Names the rows of a table of hang-ups.
struct HangUpName
{
    std::string operator()(const testing::TestParamInfo<SimulatedDevice::HangUp>& row) const
    {
        return row.param == SimulatedDevice::HangUp::CloseMaster ? "far_side_closed" : "hang_up";
    }
};

} // namespace brenhollow::test

namespace brenhollow {

// Found by argument-dependent lookup, which looks in the enum's own namespace.
inline void PrintTo(SimulatedDevice::HangUp how, std::ostream* out)
{
    *out << (how == SimulatedDevice::HangUp::CloseMaster ? "far_side_closed" : "hang_up");
}

} // namespace brenhollow
