#include "heading_colour.h"

#include <QColor>
#include <gtest/gtest.h>
#include <vector>

namespace brenhollow {
namespace {

// The headings' blue on the faces palettes give: pure blue on a light face, readable on any
// (WCAG's 4.5:1).
struct FaceCase
{
    const char* name;
    QColor face;
    bool designBlue;
};

TEST(Headings, ReadOnEveryFace)
{
    const std::vector<FaceCase> rows{{"classic_face", QColor(0xf0, 0xf0, 0xf0), true},
                                     {"white", QColor(Qt::white), true},
                                     {"fusion_light", QColor(0xef, 0xef, 0xef), true},
                                     {"qt6ct_darker", QColor(0x42, 0x42, 0x45), false},
                                     {"black", QColor(Qt::black), false},
                                     {"mid_grey", QColor(0x80, 0x80, 0x80), false},
                                     {"dark_blue", QColor(0x10, 0x10, 0x60), false}};
    for (const FaceCase& row : rows) {
        const QColor heading = headingColour(row.face);
        EXPECT_GE(contrastRatio(heading, row.face), 4.5) << row.name;
        EXPECT_EQ(heading == QColor(0, 0, 255), row.designBlue) << row.name;
    }
    // As WCAG gives them.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0, 0, 255), QColor(0x42, 0x42, 0x45)), 1.17, 0.01);
}

} // namespace
} // namespace brenhollow
