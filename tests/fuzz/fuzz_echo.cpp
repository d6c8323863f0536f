// Sends and chunks in any order through the echo filter: what it hands on keeps the order the
// bytes came in and drops nothing it was not sent, what it holds stays bounded, and with
// nothing sent it hands on every chunk as it is. On a line that only echoes, whatever the
// cuts and however far the echo lags behind the sends, it hands on nothing at all.
#include "echo_filter.h"
#include "protocol.h"

#include <algorithm>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    EchoFilter filter;
    const bool loopback = input.ConsumeBool();
    std::string in;      // every byte received
    std::string out;     // every byte handed on
    std::string sentAll; // every byte sent
    std::string lastSent;
    std::size_t echoed = 0;
    // Frames sent, and those of them the line has echoed or a reset let go.
    std::ptrdiff_t framesSent = 0;
    std::ptrdiff_t framesEchoed = 0;
    // How far the order check has got: bytes of out matched, and where in in.
    std::size_t checkedOut = 0;
    std::size_t inAt = 0;
    bool everSent = false;
    bool everReset = false;
    const auto take = [&](const std::string& bytes) {
        out += bytes;
        if (!everSent && in.compare(out.size() - bytes.size(), std::string::npos, bytes) != 0)
            std::abort(); // with nothing sent, nothing is changed or held
        if (loopback && !out.empty())
            std::abort(); // an echo spoke for a device
    };
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1: {
            std::string bytes = input.ConsumeBool() ? std::string("^") : std::string("@");
            if (bytes != "^") {
                // Any bytes but the ask's: a frame is digits and marks, never a "^".
                bytes += input.ConsumeBytesAsString(7);
                std::replace(bytes.begin() + 1, bytes.end(), '^', '~');
            }
            // A frame goes out only in answer to a report, which the echo of an earlier one
            // comes before: more frames than the filter looks for are never out unechoed.
            if (bytes != "^" && loopback &&
                framesSent - framesEchoed >= static_cast<std::ptrdiff_t>(EchoFilter::kMostOwed / 2))
                break;
            filter.sent(bytes);
            framesSent += std::count(bytes.begin(), bytes.end(), '@');
            sentAll += bytes;
            lastSent = bytes;
            everSent = true;
            break;
        }
        case 2: {
            const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 32);
            std::string chunk;
            if (loopback) {
                chunk = sentAll.substr(echoed, length);
                echoed += chunk.size();
                framesEchoed += std::count(chunk.begin(), chunk.end(), '@');
            } else {
                chunk = input.ConsumeBytesAsString(length);
            }
            in += chunk;
            take(filter.received(chunk));
            break;
        }
        default:
            if (input.ConsumeBool()) {
                // A closed port never delivers the echo it still owed.
                filter.reset();
                echoed = sentAll.size();
                framesEchoed = framesSent;
                everReset = true;
            } else if (!lastSent.empty() && !loopback) {
                filter.unsent(lastSent);
            }
            break;
        }
        // Handed on in order: a subsequence of what came, never more than came. Checked as
        // it grows: the earliest match of what was checked leaves the most room for the rest.
        for (; checkedOut < out.size(); ++checkedOut) {
            inAt = in.find(out[checkedOut], inAt);
            if (inAt == std::string::npos)
                std::abort();
            ++inAt;
        }
        // What is dropped is at most twice what was sent (a frame's bytes where its echo was
        // due may have been an answer, and its echo is then looked for once more), unless a
        // closed port dropped what it held; a "^" where it can only be an echo, or noise, is
        // dropped besides.
        const auto carets = [](const std::string& bytes) {
            return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '^'));
        };
        if (!everReset && (in.size() - carets(in)) - (out.size() - carets(out)) >
                              filter.heldBytes() + 2 * sentAll.size())
            std::abort();
        // No more than the start of one echo in order and one loose.
        if (filter.heldBytes() > 2 * kFrameSize)
            std::abort();
    }
    return 0;
}
