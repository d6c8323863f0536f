/*
 * Finds a text colour that reads on a given background, starting from pure blue. Each colour is
 * reduced to a luminance and two luminances to a ratio; blue is then blended in small steps until
 * that ratio reaches kReadable. No state is kept between calls.
 */
#include "heading_colour.h"

#include <cmath>

namespace brenhollow {
namespace {

constexpr double kReadable = 4.5;

double luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// Share 0 gives from and 1 gives to; alpha is not carried over.
QColor mixed(const QColor& from, const QColor& to, double share)
{
    const auto channel = [share](float a, float b) {
        return static_cast<float>(a + (b - a) * share);
    };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()));
}

} // namespace

double contrastRatio(const QColor& one, const QColor& other)
{
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor headingColour(const QColor& face)
{
    const QColor blue(0, 0, 255);
    if (contrastRatio(blue, face) >= kReadable)
        return blue;
    // White or black reads on any face (one of them at least at 4.58:1), so a step is found.
    constexpr int kSteps = 100;
    // The smallest share wins, white before black at the same step. On a face of luminance 0.3
    // even white gives only 1.05 / 0.35 = 3, so there the blue darkens.
    for (int step = 1; step <= kSteps; ++step) {
        const double share = static_cast<double>(step) / kSteps;
        for (const QColor& towards : {QColor(Qt::white), QColor(Qt::black)}) {
            const QColor candidate = mixed(blue, towards, share);
            if (contrastRatio(candidate, face) >= kReadable)
                return candidate;
        }
    }
    return luminance(face) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace brenhollow
