// Sends, chunks and the passing of time in any order through the echo filter: what it hands on
// keeps the order the bytes came in and drops nothing it was not sent, what it holds stays
// bounded, and with nothing sent it hands on every chunk as it is.
#include "echo_filter.h"

#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    EchoFilter filter;
    EchoFilter::Clock::time_point now{};
    std::string in;      // every byte received
    std::string out;     // every byte handed on
    std::string sentAll; // every byte sent
    bool everSent = false;
    const auto take = [&](const std::string& bytes) {
        out += bytes;
        if (!everSent && bytes != in.substr(out.size() - bytes.size()))
            std::abort(); // with nothing sent, nothing is changed or held
    };
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            const std::string bytes =
                input.ConsumeBool() ? std::string("^") : input.ConsumeBytesAsString(8);
            filter.sent(bytes, now);
            sentAll += bytes;
            everSent = everSent || !bytes.empty();
            break;
        }
        case 1: {
            const std::string chunk =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 32));
            in += chunk;
            take(filter.received(chunk));
            break;
        }
        case 2:
            now += std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 1200));
            take(filter.expire(now));
            break;
        default:
            if (const auto due = filter.nextExpiry()) {
                now = std::max(now, *due);
                take(filter.expire(now));
            }
            break;
        }
        // Handed on in order: a subsequence of what came, never more than came.
        std::size_t at = 0;
        for (const char byte : out) {
            at = in.find(byte, at);
            if (at == std::string::npos)
                std::abort();
            ++at;
        }
        // What is dropped is at most what was sent; what is held, bounded.
        if (in.size() - out.size() - filter.heldBytes() > sentAll.size())
            std::abort();
        if (filter.heldBytes() > EchoFilter::kMostHeld + 64)
            std::abort();
    }
    return 0;
}
