#include "echo_filter.h"

#include "protocol.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace brenhollow {

namespace {

bool isAsk(std::string_view bytes)
{
    return bytes == kReadRequest;
}

bool digits(std::string_view field)
{
    return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

void EchoFilter::sent(std::string_view bytes)
{
    if (bytes.empty())
        return;
    const bool ask = isAsk(bytes);
    if (m_line == Line::Plain) {
        if (ask)
            return;
        // Past the cap an older frame is forgotten, never the one just sent.
        if (m_dormant.size() >= kMostOwed && !m_dormant.contains(bytes)) {
            m_dormantCount -= m_dormant.begin()->second;
            m_dormant.erase(m_dormant.begin());
        }
        ++m_dormant[std::string(bytes)];
        ++m_dormantCount;
        return;
    }
    m_owed.push_back({std::string(bytes), 0});
    if (ask)
        ++m_asksOwed;
    if (m_owed.size() <= kMostOwed)
        return;
    // Forget what costs least: an ask, whose echo then breaks the order, which fails safe; else
    // the oldest frame, counted loose. Only the front can be part way through its echo.
    const auto unmatched = [](const Owed& owed) { return owed.matched == 0; };
    auto oldest = std::find_if(m_owed.begin(), m_owed.end(), [&](const Owed& owed) {
        return unmatched(owed) && isAsk(owed.bytes);
    });
    if (oldest == m_owed.end())
        oldest = std::find_if(m_owed.begin(), m_owed.end(), unmatched);
    if (isAsk(oldest->bytes))
        --m_asksOwed;
    else
        addLoose(oldest->bytes);
    m_owed.erase(oldest);
}

void EchoFilter::unsent(std::string_view bytes)
{
    const auto last = std::find_if(m_owed.rbegin(), m_owed.rend(), [&](const Owed& owed) {
        return owed.matched == 0 && owed.bytes == bytes;
    });
    if (last == m_owed.rend())
        return; // on a plain line it stays dormant: one echo looked for too many fails safe
    // A send that failed may have gone out in part or whole all the same: a frame's echo may
    // still come, out of its place.
    if (isAsk(last->bytes))
        --m_asksOwed;
    else
        addLoose(last->bytes);
    m_owed.erase(std::next(last).base());
}

void EchoFilter::addLoose(const std::string& frame, std::size_t count)
{
    // Past the cap an older frame is forgotten, never this one.
    if (m_loose.size() >= kMostOwed && !m_loose.contains(frame)) {
        m_looseCount -= m_loose.begin()->second;
        m_loose.erase(m_loose.begin());
    }
    m_loose[frame] += count;
    m_looseCount += count;
}

void EchoFilter::wake()
{
    for (const auto& [frame, count] : m_dormant)
        addLoose(frame, count);
    m_dormant.clear();
    m_dormantCount = 0;
}

bool EchoFilter::beginsLoose(std::string_view run) const
{
    const auto next = m_loose.lower_bound(run);
    return next != m_loose.end() && next->first.starts_with(run);
}

bool EchoFilter::mayEcho(std::string_view report) const
{
    // One still owed in order cannot be it: its echo would have come first.
    return m_loose.contains(report) || m_dormant.contains(report);
}

std::string EchoFilter::received(std::string_view chunk)
{
    std::string out;
    for (const char byte : chunk)
        take(byte, out);
    return out;
}

void EchoFilter::reset()
{
    // A "^" that would show a plain proof wrong may be lost with the port.
    wake();
    loseOrder();
    m_line = Line::Unknown;
    // A closed port's bytes are never delivered.
    m_looseRun.clear();
    m_report.clear();
}

void EchoFilter::take(char byte, std::string& out)
{
    while (!m_owed.empty()) {
        Owed& front = m_owed.front();
        if (byte == front.bytes[front.matched]) {
            if (++front.matched < front.bytes.size())
                return;
            const bool ask = isAsk(front.bytes);
            const std::string frame = ask ? std::string() : front.bytes;
            popOwed();
            if (ask) {
                askEchoed(out);
                return;
            }
            // A frame's echo is dropped, on a line that has proven itself or not: on a plain
            // one it was the device's report, and the next one is taken. While an answer to
            // an ask whose echo came may still come, these bytes may have been that answer,
            // ahead of the echo: the echo is then still to come, a loose one.
            if (m_answersDue > 0)
                addLoose(frame);
            return;
        }
        if (front.matched == 0)
            break;
        // Began like the send and then differs: a report that began like the echo, an echo
        // that noise broke, or a report cut into an echo. Where this echo will be, the order no
        // longer tells: it becomes a loose one, and these bytes may begin it. What is owed
        // behind it still comes in order.
        const std::string frame = front.bytes; // an ask is whole once begun
        const std::string began = frame.substr(0, front.matched);
        popOwed();
        addLoose(frame);
        for (const char c : began)
            toDevice(c, out);
    }
    if (byte == kReadRequest.front() && !beginsLoose(m_looseRun + byte))
        stray(out);
    else
        toDevice(byte, out);
}

void EchoFilter::popOwed()
{
    if (isAsk(m_owed.front().bytes))
        --m_asksOwed;
    m_owed.pop_front();
}

void EchoFilter::askEchoed(std::string& out)
{
    m_line = Line::Echoes; // the device never sends "^"
    ++m_answersDue;
    wake();
    // Inside a report it was cut into, it leaves that report no number, as it would on a
    // line that kept it.
    if (reportOpen() && m_looseRun.empty())
        device(kReadRequest.front(), out);
}

void EchoFilter::stray(std::string& out)
{
    // A "^" where a frame's echo was due, or on a line proven plain: an ask's echo that came
    // before the frames sent ahead of it (their echoes broken or lost on the way), or noise.
    // The frames' echoes become loose ones, never given up; the first ask owed takes the "^".
    // A plain line that sends one back was not plain.
    wake();
    if (m_line == Line::Plain)
        m_line = Line::Unknown;
    while (!m_owed.empty() && !isAsk(m_owed.front().bytes)) {
        addLoose(m_owed.front().bytes);
        popOwed();
    }
    if (!m_owed.empty()) {
        popOwed();
        askEchoed(out);
        return;
    }
    // Inside a report it leaves that report no number; where it can be the echo of nothing,
    // the splitters see it as the line sent it.
    if (m_looseRun.empty() && (reportOpen() || (m_looseCount == 0 && m_line != Line::Echoes)))
        device(kReadRequest.front(), out);
}

void EchoFilter::toDevice(char byte, std::string& out)
{
    if (m_looseCount == 0) {
        flushLoose(out);
        device(byte, out);
        return;
    }
    // A loose echo may come anywhere: a run of its bytes is taken for one.
    m_looseRun += byte;
    while (!m_looseRun.empty()) {
        if (const auto loose = m_loose.find(m_looseRun); loose != m_loose.end()) {
            if (--loose->second == 0)
                m_loose.erase(loose);
            --m_looseCount;
            m_looseRun.clear();
            return;
        }
        if (beginsLoose(m_looseRun))
            return;
        const char first = m_looseRun.front();
        m_looseRun.erase(0, 1);
        device(first, out);
    }
}

void EchoFilter::flushLoose(std::string& out)
{
    const std::string run = std::exchange(m_looseRun, {});
    for (const char byte : run)
        device(byte, out);
}

void EchoFilter::device(char byte, std::string& out)
{
    out += byte;
    lookForReport(byte);
}

void EchoFilter::lookForReport(char byte)
{
    if (byte == kAddressStart) {
        m_report.assign(1, byte);
        m_reportAskOwed = m_asksOwed > 0;
        return;
    }
    if (m_report.empty())
        return;
    m_report += byte;
    m_reportAskOwed = m_reportAskOwed && m_asksOwed > 0;
    if (m_report.size() < kFrameSize)
        return;
    // Laid out as the device lays out its report while an ask's echo was owed: on a line that
    // echoes only the device can send it, answering an ask whose echo came; here none had.
    // Three digits a field, so that a broken echo ("@0x7}004") proves nothing; and never the
    // bytes of a frame whose echo may still come.
    const std::string_view report(m_report);
    const bool shaped = report[kPacketSize] == kRateStart &&
                        digits(report.substr(1, kPacketSize - 1)) &&
                        digits(report.substr(kPacketSize + 1));
    const bool proves = shaped && m_line == Line::Unknown && m_reportAskOwed && !mayEcho(report);
    m_report.clear();
    if (shaped && m_answersDue > 0)
        --m_answersDue;
    if (proves)
        provenPlain();
}

void EchoFilter::loseOrder()
{
    for (const Owed& owed : m_owed) {
        if (!isAsk(owed.bytes))
            addLoose(owed.bytes);
    }
    m_owed.clear();
    m_asksOwed = 0;
    m_line = Line::Unknown;
}

void EchoFilter::provenPlain()
{
    // Frames still owed may echo yet if the proof was an answer to an ask whose echo came
    // before; frames from here on are dormant, and the asks owed now withdraw the proof
    // should their echo come, before any echo of those frames.
    loseOrder();
    m_line = Line::Plain;
}

std::size_t EchoFilter::heldBytes() const
{
    return (m_owed.empty() ? 0 : m_owed.front().matched) + m_looseRun.size();
}

} // namespace brenhollow
