#pragma once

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
        buffer += chunk;
        for (;;) {
            if (!open) {
                const auto at = buffer.find(start);
                if (at == std::string::npos)
                    break;
                buffer = buffer.substr(at);
                open = true;
            }
            if (buffer.size() < 4)
                break;
            payloads.push_back(buffer.substr(1, 3));
            buffer = buffer.substr(4);
            open = false;
        }
        if (buffer.size() >= 1024) {
            buffer.clear();
            open = false;
        }
        return payloads;
    }
};

} // namespace brenhollow::test
