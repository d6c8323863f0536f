#include "echo_filter.h"

#include "protocol.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace brenhollow {

void EchoFilter::sent(std::string_view bytes)
{
    if (bytes.empty() || m_line == Line::Plain)
        return;
    if (bytes != kReadRequest)
        std::erase_if(m_held,
                      [&](const Held& held) { return held.possibleEcho && held.bytes != bytes; });
    m_owed.push_back({std::string(bytes), 0});
    if (m_owed.size() > kMostOwed) {
        // An ask's echo is worth least: one that comes back unlooked-for is a stray "^", where
        // a frame's would pass for the device's report. Only the front can be part way
        // through its echo.
        const auto unmatched = [](const Owed& owed) { return owed.matched == 0; };
        auto oldest = std::find_if(m_owed.begin(), m_owed.end(), [&](const Owed& owed) {
            return unmatched(owed) && owed.bytes == kReadRequest;
        });
        if (oldest == m_owed.end())
            oldest = std::find_if(m_owed.begin(), m_owed.end(), unmatched);
        if (oldest->bytes == kReadRequest)
            ++m_forgottenAsks;
        m_owed.erase(oldest);
    }
}

void EchoFilter::unsent(std::string_view bytes)
{
    const auto last = std::find_if(m_owed.rbegin(), m_owed.rend(), [&](const Owed& owed) {
        return owed.matched == 0 && owed.bytes == bytes;
    });
    if (last != m_owed.rend())
        m_owed.erase(std::next(last).base());
}

std::string EchoFilter::received(std::string_view chunk)
{
    std::string out;
    releaseUnlessHolding(out);
    for (const char byte : chunk)
        take(byte, out);
    if (heldBytes() > kMostHeld) {
        std::erase_if(m_held, [](const Held& held) { return held.possibleEcho; });
        releaseUnlessHolding(out);
    }
    return out;
}

void EchoFilter::reset()
{
    *this = EchoFilter();
}

void EchoFilter::take(char byte, std::string& out)
{
    while (!m_owed.empty()) {
        Owed& front = m_owed.front();
        if (byte == front.bytes[front.matched]) {
            if (++front.matched == front.bytes.size()) {
                const Owed done = std::move(front);
                m_owed.pop_front();
                completed(done, out);
            }
            return;
        }
        if (front.matched > 0) {
            // Began like the send and then differs: that much was the device's. The echo, if
            // the line gives one, is still to come whole; this byte may begin it.
            const std::string began = front.bytes.substr(0, front.matched);
            front.matched = 0;
            device(began, true, out);
            continue;
        }
        // Not its echo, and an echo keeps its order, so nothing behind it is either; but a
        // "^" is never the device's. It is the echo of an ask forgotten for the cap, which
        // leaves what is still looked for as it is; or else the echoes before it were lost on
        // the way.
        if (byte == kReadRequest.front() && m_forgottenAsks > 0) {
            --m_forgottenAsks;
            proven(Line::Echoes, out);
            return;
        }
        if (byte == kReadRequest.front()) {
            const auto ask = std::find_if(m_owed.begin(), m_owed.end(), [](const Owed& owed) {
                return owed.bytes == kReadRequest;
            });
            if (ask != m_owed.end()) {
                m_owed.erase(m_owed.begin(), std::next(ask));
                proven(Line::Echoes, out);
                return;
            }
        }
        break;
    }
    if (m_owed.empty() && byte == kReadRequest.front() && m_forgottenAsks > 0) {
        --m_forgottenAsks;
        proven(Line::Echoes, out);
        return;
    }
    device(std::string_view(&byte, 1), !m_owed.empty(), out);
}

void EchoFilter::completed(const Owed& send, std::string& out)
{
    if (send.bytes == kReadRequest)
        proven(Line::Echoes, out); // the device never sends "^"
    else if (m_line != Line::Echoes)
        m_held.push_back({send.bytes, true}); // the device may answer with these bytes
    // On a line that echoes, a frame's echo is dropped.
}

void EchoFilter::device(std::string_view bytes, bool owed, std::string& out)
{
    if (m_held.empty())
        out += bytes;
    else if (m_held.back().possibleEcho)
        m_held.push_back({std::string(bytes), false});
    else
        m_held.back().bytes += bytes;
    for (const char byte : bytes) {
        if (m_line != Line::Unknown)
            return;
        lookForReport(byte, owed, out);
    }
}

void EchoFilter::lookForReport(char byte, bool owed, std::string& out)
{
    if (byte == kAddressStart) {
        m_report.assign(1, byte);
        m_reportOwed = owed;
        return;
    }
    if (m_report.empty())
        return;
    m_report += byte;
    m_reportOwed = m_reportOwed && owed;
    if (m_report.size() < kFrameSize)
        return;
    // Laid out as the device lays out its report, like the write frame, while an echo was owed
    // that these bytes are not: only a device can have sent it. Three digits a field, so that a
    // broken echo ("@0x7}004") proves nothing.
    const auto digits = [](std::string_view field) {
        return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view report(m_report);
    const bool proves = m_reportOwed && report[kPacketSize] == kRateStart &&
                        digits(report.substr(1, kPacketSize - 1)) &&
                        digits(report.substr(kPacketSize + 1));
    m_report.clear();
    if (proves)
        proven(Line::Plain, out);
}

void EchoFilter::proven(Line line, std::string& out)
{
    m_line = line;
    m_report.clear();
    for (const Held& held : m_held) {
        if (!(held.possibleEcho && line == Line::Echoes))
            out += held.bytes;
    }
    m_held.clear();
    if (line == Line::Plain) {
        m_owed.clear(); // nothing comes back on this line: nothing is looked for
        m_forgottenAsks = 0;
    }
}

void EchoFilter::releaseUnlessHolding(std::string& out)
{
    if (holding())
        return;
    for (const Held& held : m_held)
        out += held.bytes;
    m_held.clear();
}

std::size_t EchoFilter::heldBytes() const
{
    std::size_t held =
        std::accumulate(m_held.begin(), m_held.end(), std::size_t{0},
                        [](std::size_t sum, const Held& h) { return sum + h.bytes.size(); });
    if (!m_owed.empty())
        held += m_owed.front().matched;
    return held;
}

bool EchoFilter::holding() const
{
    return std::any_of(m_held.begin(), m_held.end(),
                       [](const Held& held) { return held.possibleEcho; });
}

} // namespace brenhollow
