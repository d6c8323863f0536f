/*
 * Turns typed text into a unit address or a listed bus rate through one strict digit reader, and a
 * rate back into its display text.
 */
#include "setting_values.h"

#include "user_texts.h"

#include <array>

namespace brenhollow::setting_values {
namespace {

std::optional<int> plainDecimal(QStringView text, int most)
{
    // At most five digits keeps the value within 99999, so the sum cannot overflow; leading zeros
    // count too, so "000255" is refused.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= most ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<int> parseAddress(QStringView text)
{
    return plainDecimal(text, 255);
}

std::optional<BusRate> parseRate(QStringView text)
{
    // As people write it: 9600bps, 9600BPS, 9600Bps.
    if (text.endsWith(u"bps", Qt::CaseInsensitive))
        text.chop(3);
    const auto rate = plainDecimal(text, 99999);
    for (int i = 0; rate && i < kRateCount; ++i) {
        if (kBusRates[static_cast<std::size_t>(i)] == *rate)
            return BusRate::ofIndex(i);
    }
    return std::nullopt;
}

QString rateName(BusRate rate)
{
    // Zero means a code outside the list, whose index must not reach the array.
    return rate.bitsPerSecond() != 0
               ? QString(texts::kRates[static_cast<std::size_t>(rate.index())])
               : QString();
}

} // namespace brenhollow::setting_values
