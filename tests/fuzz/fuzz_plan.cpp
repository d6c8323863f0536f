// Plans as anyone may hand them over: any bytes are read or refused, never a crash; what is
// read holds only settings a device can take, no more devices than the limit, and reads the
// same again when written back as a plan.
#include "command_line.h"
#include "csv.h"

#include <cstdint>
#include <cstdlib>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = cli::parsePlan(text);
    const auto* targets = std::get_if<QList<cli::Target>>(&parsed);
    if (!targets) {
        if (std::get<cli::UsageError>(parsed).problem.isEmpty())
            std::abort(); // refused without saying why
        return 0;
    }
    if (targets->isEmpty() || targets->size() > cli::kMostPlanDevices)
        std::abort();
    // The port last: a line that begins with "#" is a note.
    QByteArray again("address,rate,port\n");
    for (const cli::Target& target : *targets) {
        if (!target.write || target.write->address < 0 || target.write->address > 255 ||
            target.write->rate.bitsPerSecond() == 0 || target.port.isEmpty())
            std::abort();
        again += QByteArray::number(target.write->address) + ',' +
                 QByteArray::number(target.write->rate.bitsPerSecond()) + ',' +
                 cli::csvField(target.port).toUtf8() + '\n';
    }
    const auto reread = cli::parsePlan(again);
    const auto* same = std::get_if<QList<cli::Target>>(&reread);
    if (!same || *same != *targets)
        std::abort(); // what was read does not read back as itself
    return 0;
}
