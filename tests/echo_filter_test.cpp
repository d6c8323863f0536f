#include "echo_filter.h"
#include "row_name.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using Clock = EchoFilter::Clock;

// What the program sent, then what came back, as a line of each kind gives it.
struct EchoCase
{
    const char* name;
    std::vector<std::string> sent; // all at once, at the start
    std::string back;
    std::string atOnce;     // handed on as the bytes arrive
    std::string afterwards; // and once every send's window has passed
    bool echoes;
};

class LineKinds : public testing::TestWithParam<EchoCase>
{
};

// Whatever the chunks: an echo keeps its order, not its cuts.
TEST_P(LineKinds, TheDeviceAloneSpeaks)
{
    const EchoCase& row = GetParam();
    for (std::size_t cut = 0; cut <= row.back.size(); ++cut) {
        EchoFilter filter;
        const Clock::time_point start{1h};
        for (const auto& bytes : row.sent)
            filter.sent(bytes, start);
        std::string heard = filter.received(std::string_view(row.back).substr(0, cut));
        heard += filter.received(std::string_view(row.back).substr(cut));
        EXPECT_EQ(heard, row.atOnce) << "cut after " << cut;
        EXPECT_EQ(filter.expire(start + EchoFilter::kEchoWindow), row.afterwards)
            << "cut after " << cut;
        EXPECT_EQ(filter.lineEchoes(), row.echoes) << "cut after " << cut;
        EXPECT_EQ(filter.heldBytes(), 0U);
        EXPECT_FALSE(filter.nextExpiry());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineKinds,
    testing::Values(
        EchoCase{"plain_read", {"^"}, "@005}004", "@005}004", "", false},
        EchoCase{"loopback_read", {"^"}, "^", "", "", true},
        EchoCase{"echoing_adapter_read", {"^"}, "^@005}004", "@005}004", "", true},
        EchoCase{"loopback_write", {"@007}004", "^"}, "@007}004^", "", "", true},
        EchoCase{"echoing_adapter_write_taken",
                 {"@007}004", "^"},
                 "@007}004^@007}004",
                 "@007}004",
                 "",
                 true},
        EchoCase{"echoing_adapter_write_kept",
                 {"@007}004", "^"},
                 "@007}004^@005}002",
                 "@005}002",
                 "",
                 true},
        // The device's answer is the frame's bytes: told only by the "^" not coming back.
        EchoCase{"plain_write_taken", {"@007}004", "^"}, "@007}004", "", "@007}004", false},
        EchoCase{"plain_write_kept", {"@007}004", "^"}, "@005}002", "@005}002", "", false},
        // Begins as the frame does, then differs: never held past the difference.
        EchoCase{"plain_write_other_address", {"@007}004", "^"}, "@017}004", "@017}004", "", false},
        EchoCase{"plain_write_cut_short", {"@007}004", "^"}, "@00", "", "@00", false},
        // Whatever comes behind a possible echo waits with it, in order.
        EchoCase{
            "plain_write_then_noise", {"@007}004", "^"}, "@007}004zz", "", "@007}004zz", false},
        EchoCase{"loopback_write_then_noise", {"@007}004", "^"}, "@007}004^zz", "zz", "", true},
        // A lost or broken echo of the frame; the "^" still shows what the line is.
        EchoCase{
            "loopback_frame_echo_broken", {"@007}004", "^"}, "@0x7}004^", "@0x7}004", "", true},
        EchoCase{"plain_silent_device", {"@007}004", "^"}, "", "", "", false}),
    test::RowName{});

// The window's pace: a write, and only a second later the "^" of the first tick.
TEST(EchoFilter, WindowWriteOnALineThatEchoesIsKnownAtTheFirstTick)
{
    const Clock::time_point start{1h};
    EchoFilter filter;
    filter.sent("@007}004", start);
    EXPECT_EQ(filter.received("@007}004"), "") << "a possible echo";
    EXPECT_EQ(filter.expire(start + 1s), "") << "held until a '^' tells";
    filter.sent("^", start + 1s);
    EXPECT_EQ(filter.received("^"), "");
    EXPECT_TRUE(filter.lineEchoes());
    EXPECT_EQ(filter.received("@005}002"), "@005}002") << "the device's answer to the tick";

    // Known to echo now: the next frame's echo goes at once, nothing waits for a "^"; and one
    // that a busy machine delays past the short window is still an echo.
    filter.sent("@007}004", start + 2s);
    EXPECT_EQ(filter.expire(start + 2s + EchoFilter::kEchoWindow), "");
    EXPECT_EQ(filter.received("@007}004"), "");
    EXPECT_EQ(filter.heldBytes(), 0U);
}

TEST(EchoFilter, WindowWriteToADeviceThatAnswersByItselfGoesOnAtTheFirstTick)
{
    const Clock::time_point start{1h};
    EchoFilter filter;
    filter.sent("@007}004", start);
    EXPECT_EQ(filter.received("@007}004"), "");
    filter.sent("^", start + 1s);
    EXPECT_EQ(filter.received("@007}004"), "") << "behind what is held";
    EXPECT_EQ(filter.nextExpiry(), start + 1s + EchoFilter::kEchoWindow);
    EXPECT_EQ(filter.expire(start + 1s + EchoFilter::kEchoWindow), "@007}004@007}004");
    EXPECT_FALSE(filter.lineEchoes());
}

// A late echo is still an echo: only the window's end, not a slow reader, lets a send go.
TEST(EchoFilter, AnEchoReadAfterItsWindowStillCounts)
{
    const Clock::time_point start{1h};
    EchoFilter filter;
    filter.sent("@007}004", start);
    filter.sent("^", start);
    EXPECT_EQ(filter.received("@007}004^"), "");
    EXPECT_TRUE(filter.lineEchoes());
}

TEST(EchoFilter, AFloodBehindAPossibleEchoIsLetGoAndTheEchoDropped)
{
    const Clock::time_point start{1h};
    EchoFilter filter;
    filter.sent("@007}004", start);
    EXPECT_EQ(filter.received("@007}004"), "");
    const std::string flood(EchoFilter::kMostHeld, 'x');
    EXPECT_EQ(filter.received(flood), flood);
    EXPECT_EQ(filter.heldBytes(), 0U);
}

} // namespace
} // namespace brenhollow
