#pragma once

#include "companion_run.h"
#include "simulated_device.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brenhollow::test {

/// @brief A line that echoes, with its echo and the answers coming back late as a busy adapter
/// or a network round trip gives them: a loopback plug, or an echoing adapter with a device.
struct LateLine
{
    bool device;
    int delayMs;
};

inline std::vector<LateLine> lateLines()
{
    std::vector<LateLine> lines;
    for (const bool device : {false, true})
        for (const int delay : {0, 10, 40, 60, 100, 250, 500, 1500})
            lines.push_back({device, delay});
    return lines;
}

inline std::string lateLineName(const testing::TestParamInfo<LateLine>& info)
{
    return std::string(info.param.device ? "echoing_adapter_" : "loopback_") +
           std::to_string(info.param.delayMs) + "ms";
}

inline void putOnLine(SimulatedDevice& device, const LateLine& line)
{
    device.setEcho(true);
    device.setSilent(!line.device);
    device.setReturnDelay(std::chrono::milliseconds{line.delayMs});
}

/// @brief The write of address 8 at 2400 bit/s with --json, as it must end on @p line: never
/// confirmed by the echo alone, always by a device.
inline void expectWriteOutcome(const Finished& result, const LateLine& line)
{
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    if (!line.device) {
        EXPECT_EQ(result.status, 3) << result.out.toStdString() << result.err.toStdString();
        EXPECT_EQ(answer.value("kind").toString(), "echo") << result.out.toStdString();
        EXPECT_FALSE(answer.value("confirmed").toBool());
        return;
    }
    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(answer.value("confirmed").toBool()) << result.out.toStdString();
    EXPECT_EQ(answer.value("reported").toObject().value("address").toInt(), 8);
}

} // namespace brenhollow::test
