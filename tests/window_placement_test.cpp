/*
 * Checks that placeInside() moves a frame only as far as the work area demands, and that the top
 * left corner wins when the frame is too big to fit.
 */
#include "row_name.h"
#include "window_placement.h"

#include <QRect>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

struct Screen
{
    const char* name;
    QRect available;
    QSize frame; // the designed outer size as scaled for the screen
    QPoint placed;
};

class Placement : public testing::TestWithParam<Screen>
{
};

TEST_P(Placement, WholeFrameInsideTheWorkArea)
{
    const auto& row = GetParam();
    EXPECT_EQ(placeInside(QRect(QPoint(378, 280), row.frame), row.available), row.placed);
}

// With the panel, 280 + 460 passes the bottom at 728, so the top moves up to 728 - 460 = 268. The
// oversized frame would start at 640 - 666 = -26, outside the area, so it gets the area's own
// corner.
INSTANTIATE_TEST_SUITE_P(
    Screens, Placement,
    testing::Values(Screen{"full_hd", {0, 0, 1920, 1040}, {333, 253}, {378, 280}},
                    Screen{"xga_scale_1", {0, 0, 1024, 768}, {333, 253}, {378, 280}},
                    Screen{"xga_scale_1_5", {0, 0, 1024, 768}, {500, 380}, {378, 280}},
                    Screen{"xga_scale_1_5_with_panel", {0, 0, 1024, 728}, {500, 460}, {378, 268}},
                    Screen{"xga_scale_2", {0, 0, 1024, 768}, {666, 506}, {358, 262}},
                    Screen{"xga_at_144_dpi", {0, 27, 1024, 741}, {500, 500}, {378, 268}},
                    Screen{"second_screen_right", {1920, 0, 1024, 768}, {333, 253}, {1920, 280}},
                    Screen{"larger_than_the_screen", {0, 32, 640, 448}, {666, 506}, {0, 32}}),
    test::RowName{});

} // namespace
} // namespace brenhollow
