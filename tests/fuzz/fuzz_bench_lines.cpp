// Any text as the simulator's bench lines: each is a step, nothing, or a problem in words;
// a step holds only what a bench can do, and written out again as its users write it, it
// reads back as itself.
#include "bench.h"

#include <QStringList>
#include <cstdlib>

using namespace brenhollow;

namespace {

QString secondsText(std::chrono::milliseconds span)
{
    return QString::number(static_cast<double>(span.count()) / 1000.0, 'f', 3);
}

// A step as a user writes it.
QString written(const BenchStep& step)
{
    switch (step.kind) {
    case BenchStep::Kind::Gone:
        return QStringLiteral("gone");
    case BenchStep::Kind::Written:
        return QStringLiteral("written");
    case BenchStep::Kind::Unplug:
        return QStringLiteral("unplug");
    case BenchStep::Kind::Plug:
        return QStringLiteral("plug");
    case BenchStep::Kind::End:
        return QStringLiteral("end");
    case BenchStep::Kind::Wait:
        return QStringLiteral("wait ") + secondsText(step.wait);
    case BenchStep::Kind::Device:
        break;
    }
    QStringList words{QStringLiteral("device"), QString::number(step.address),
                      QString::number(step.rate.bitsPerSecond())};
    if (step.refuse)
        words << QStringLiteral("refuse");
    if (step.silent)
        words << QStringLiteral("silent");
    if (step.restart.count() > 0)
        words << QStringLiteral("restart=") + secondsText(step.restart);
    if (step.applyDelay.count() > 0)
        words << QStringLiteral("apply-delay=") + secondsText(step.applyDelay);
    return words.join(u' ');
}

constexpr std::chrono::milliseconds kMostSeconds{3600 * 1000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& line : text.split(u'\n')) {
        const auto parsed = parseBenchLine(line);
        if (const auto* problem = std::get_if<QString>(&parsed)) {
            if (problem->isEmpty())
                std::abort(); // refused without a word
            continue;
        }
        const auto& step = std::get<std::optional<BenchStep>>(parsed);
        if (!step)
            continue;
        if (step->address < 0 || step->address > 255 || step->wait < std::chrono::milliseconds{0} ||
            step->wait > kMostSeconds || step->restart > kMostSeconds ||
            step->applyDelay > kMostSeconds)
            std::abort(); // more than a bench can do
        const auto again = parseBenchLine(written(*step));
        const auto* back = std::get_if<std::optional<BenchStep>>(&again);
        if (!back || !*back || !(**back == *step))
            std::abort(); // does not read back as itself
    }
    return 0;
}
