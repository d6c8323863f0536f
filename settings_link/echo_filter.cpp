#include "echo_filter.h"

#include "protocol.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace brenhollow {

void EchoFilter::sent(std::string_view bytes, Clock::time_point now)
{
    if (!bytes.empty())
        m_sent.push_back({std::string(bytes), now + (m_echoes ? kLateEchoWindow : kEchoWindow)});
}

std::string EchoFilter::received(std::string_view chunk)
{
    std::string out;
    for (const char byte : chunk)
        take(byte, out);
    if (heldBytes() > kMostHeld) {
        std::erase_if(m_held, [](const Held& held) { return held.possibleEcho; });
        for (const Held& held : m_held)
            out += held.bytes;
        m_held.clear();
    }
    return out;
}

void EchoFilter::take(char byte, std::string& out)
{
    while (!m_sent.empty()) {
        Sent& front = m_sent.front();
        if (byte == front.bytes[front.matched]) {
            if (++front.matched == front.bytes.size()) {
                const Sent done = std::move(front);
                m_sent.pop_front();
                completed(done, out);
            }
            return;
        }
        if (front.matched == 0) {
            // Not its echo, and an echo keeps its order, so nothing behind it is either; but a
            // "^" is never the device's: the echoes before it were lost on the way.
            const auto ask = std::find_if(m_sent.begin(), m_sent.end(),
                                          [](const Sent& s) { return s.bytes == kReadRequest; });
            if (byte != kReadRequest.front() || ask == m_sent.end())
                break;
            m_sent.erase(m_sent.begin(), std::next(ask));
            resolve(true, out);
            return;
        }
        // Began like the send and then differs: the device's, and so is this byte, unless it
        // begins the echo of the next send.
        device(std::string_view(front.bytes).substr(0, front.matched), out);
        m_sent.pop_front();
    }
    device(std::string_view(&byte, 1), out);
}

void EchoFilter::completed(const Sent& send, std::string& out)
{
    if (send.bytes == kReadRequest) {
        resolve(true, out);
        return;
    }
    if (m_echoes)
        return;
    m_held.push_back({send.bytes, true});
}

void EchoFilter::device(std::string_view bytes, std::string& out)
{
    if (m_held.empty()) {
        out += bytes;
        return;
    }
    if (m_held.back().possibleEcho)
        m_held.push_back({std::string(bytes), false});
    else
        m_held.back().bytes += bytes;
}

void EchoFilter::resolve(bool echoes, std::string& out)
{
    m_echoes = echoes;
    for (const Held& held : m_held) {
        if (!(held.possibleEcho && echoes))
            out += held.bytes;
    }
    m_held.clear();
}

std::string EchoFilter::expire(Clock::time_point now)
{
    std::string out;
    while (!m_sent.empty() && m_sent.front().due <= now) {
        const Sent gone = std::move(m_sent.front());
        m_sent.pop_front();
        if (gone.matched > 0)
            device(std::string_view(gone.bytes).substr(0, gone.matched), out);
        else if (gone.bytes == kReadRequest)
            resolve(false, out);
    }
    return out;
}

std::optional<EchoFilter::Clock::time_point> EchoFilter::nextExpiry() const
{
    if (m_sent.empty())
        return std::nullopt;
    return m_sent.front().due;
}

std::size_t EchoFilter::heldBytes() const
{
    std::size_t held =
        std::accumulate(m_held.begin(), m_held.end(), std::size_t{0},
                        [](std::size_t sum, const Held& h) { return sum + h.bytes.size(); });
    if (!m_sent.empty())
        held += m_sent.front().matched;
    return held;
}

} // namespace brenhollow
