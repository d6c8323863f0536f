// Random bytes cut into random chunks, fed to both splitters as the port feeds them, against
// the plain model: the same payloads in the same order to the same handler, and no buffer
// left at the limit once a chunk is done.
#include "packet_splitter.h"
#include "split_model.h"

#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using brenhollow::PacketSplitter;
using brenhollow::test::SplitModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> handed;
    PacketSplitter address('@',
                           [&](std::string_view p) { handed.push_back("@" + std::string(p)); });
    PacketSplitter rate('}', [&](std::string_view p) { handed.push_back("}" + std::string(p)); });
    SplitModel addressModel('@');
    SplitModel rateModel('}');
    std::vector<std::string> expected;

    while (input.remaining_bytes() > 0) {
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 1500);
        const std::string chunk = input.ConsumeBytesAsString(length);
        address.feed(chunk);
        rate.feed(chunk);
        for (const auto& p : addressModel.feed(chunk))
            expected.push_back("@" + std::string(p));
        for (const auto& p : rateModel.feed(chunk))
            expected.push_back("}" + std::string(p));

        if (handed != expected || address.buffer() != addressModel.buffer ||
            rate.buffer() != rateModel.buffer || address.packetOpen() != addressModel.open ||
            rate.packetOpen() != rateModel.open)
            std::abort();
        if (address.buffer().size() >= PacketSplitter::kBufferLimit ||
            rate.buffer().size() >= PacketSplitter::kBufferLimit)
            std::abort();
    }
    return 0;
}
