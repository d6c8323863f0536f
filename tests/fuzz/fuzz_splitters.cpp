// Random bytes cut into random chunks, fed to both splitters as the port feeds them, against
// the plain model: the same payloads in the same order to the same handler, and no buffer
// left at the limit once a chunk is done. Nothing is allocated per input once the logs have
// grown: it runs at full speed.
#include "packet_splitter.h"
#include "split_model.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using brenhollow::PacketSplitter;
using brenhollow::test::SplitModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // What each side handed on, each payload behind its start character: kept from one input
    // to the next, so that a run allocates nothing once they have grown.
    static std::string handed;
    static std::string expected;
    handed.clear();
    expected.clear();
    const auto into = [](std::string& log, char start) {
        return [&log, start](std::string_view payload) {
            log += start;
            log += payload;
        };
    };
    PacketSplitter address('@', into(handed, '@'));
    PacketSplitter rate('}', into(handed, '}'));
    static SplitModel addressModel('@');
    static SplitModel rateModel('}');
    addressModel = SplitModel('@');
    rateModel = SplitModel('}');

    // Each chunk is two bytes of length, then that many bytes, seen where they lie.
    std::size_t at = 0;
    std::size_t checked = 0;
    while (at + 2 <= size) {
        std::size_t length = (data[at] | static_cast<std::size_t>(data[at + 1]) << 8) % 1501;
        at += 2;
        length = std::min(length, size - at);
        const std::string_view chunk(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        address.feed(chunk);
        rate.feed(chunk);
        addressModel.feed(chunk, into(expected, '@'));
        rateModel.feed(chunk, into(expected, '}'));

        // What is new since the last chunk: the same payloads, in the same order.
        if (handed.size() != expected.size() ||
            handed.compare(checked, std::string::npos, expected, checked) != 0 ||
            address.buffer() != addressModel.buffer || rate.buffer() != rateModel.buffer ||
            address.packetOpen() != addressModel.open || rate.packetOpen() != rateModel.open)
            std::abort();
        checked = handed.size();
        if (address.buffer().size() >= PacketSplitter::kBufferLimit ||
            rate.buffer().size() >= PacketSplitter::kBufferLimit)
            std::abort();
    }
    return 0;
}
