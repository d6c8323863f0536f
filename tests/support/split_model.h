#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenhollow::test {

// The splitting rule as plainly as it can be written, to check the real splitter against:
// search from the front every time, copy the buffer on every cut.
struct SplitModel
{
    explicit SplitModel(char startCharacter) : start(startCharacter) {}

    char start;
    std::string buffer;
    bool open = false;

    std::vector<std::string> feed(std::string_view chunk)
    {
        std::vector<std::string> payloads;
        feed(chunk, [&payloads](std::string_view payload) { payloads.emplace_back(payload); });
        return payloads;
    }

    // The same, each payload handed to @p out as it is cut: nothing is allocated once the
    // buffer has grown, for a fuzzer that runs it millions of times.
    template <typename Out> void feed(std::string_view chunk, Out out)
    {
        feedAt(chunk, [&out](std::string_view payload, std::uint64_t) { out(payload); });
    }

    // The same, with where each packet's start character lies on the stream.
    template <typename Out> void feedAt(std::string_view chunk, Out out)
    {
        buffer += chunk;
        for (;;) {
            if (!open) {
                const auto at = buffer.find(start);
                if (at == std::string::npos)
                    break;
                buffer.erase(0, at);
                dropped += at;
                open = true;
            }
            if (buffer.size() < 4)
                break;
            out(std::string_view(buffer).substr(1, 3), dropped);
            buffer.erase(0, 4);
            dropped += 4;
            open = false;
        }
        if (buffer.size() >= 1024) {
            dropped += buffer.size();
            buffer.clear();
            open = false;
        }
    }

    // Bytes of the stream before the buffer's front.
    std::uint64_t dropped = 0;
};

} // namespace brenhollow::test
