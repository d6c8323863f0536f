#include "write_confirmation.h"

#include "protocol.h"

#include <algorithm>

namespace brenhollow {

WriteConfirmation::WriteConfirmation(Options options) : m_options(options) {}

void WriteConfirmation::start(Clock::time_point now)
{
    if (m_options.limit)
        m_deadline = now + *m_options.limit;
}

std::optional<std::chrono::milliseconds> WriteConfirmation::timeLeft(Clock::time_point now) const
{
    if (!m_deadline)
        return std::nullopt;
    return std::max(std::chrono::milliseconds{0},
                    std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - now));
}

void WriteConfirmation::setFrame(std::string frame)
{
    m_state.WriteCommand = std::move(frame);
}

void WriteConfirmation::asked(Clock::time_point now, std::uint64_t position)
{
    m_asks.push_back({now, m_asksMade++, position});
    if (m_asks.size() > kMostAsks)
        m_asks.pop_front();
}

std::chrono::milliseconds WriteConfirmation::nextAsk(Clock::time_point now) const
{
    if (m_options.followUp && pending() && now - m_frameAt < kPollPeriod)
        return *m_options.followUp;
    return kPollPeriod;
}

void WriteConfirmation::frameSent(std::uint64_t receivedBytes, Clock::time_point now)
{
    m_frameAt = now;
    m_state.WritePending = 1;
    // A report from before this frame must not confirm it.
    m_state.ReportedRateIndex = kAwaitingRateReport;
    m_reportedAddress.reset();
    m_sentAt = receivedBytes;
    m_firstAskAfterFrame = m_asksMade;
}

std::optional<WriteConfirmation::Ask> WriteConfirmation::answered()
{
    if (m_asks.empty())
        return std::nullopt;
    const Ask ask = m_asks.front();
    m_asks.pop_front();
    return ask;
}

bool WriteConfirmation::answersASettledAsk(const Ask& ask,
                                           std::optional<std::uint64_t> offset) const
{
    // Either bound alone may be too early: answers a slow path brings back come after later
    // asks went out, and reports read late were on the stream before the ask they seem to
    // follow.
    return ask.at - m_frameAt >= m_options.settleTime && (!offset || *offset >= ask.position);
}

WriteConfirmation::OnReport WriteConfirmation::reported(const Settings& reported,
                                                        const Settings& target,
                                                        std::optional<std::uint64_t> offset)
{
    const std::optional<Ask> ask = answered();
    // Begun before the last frame went out: it tells nothing of that frame.
    if (offset && *offset < m_sentAt)
        return OnReport::Stale;
    // No ask after the frame that it can answer: it tells what the device held before, and is
    // not what a poll waits for either (the device may well have held the settings written).
    if (pending() && (!ask || ask->number < m_firstAskAfterFrame))
        return OnReport::Noted;
    m_state.ReportedRateIndex = reported.rate.index();
    m_reportedAddress = reported.address;
    if (!pending())
        return OnReport::Noted;
    if (matches(target))
        return OnReport::Confirmed;
    // The rate written, from a packet that says no address: nothing to send again for.
    if (reported.rate == target.rate && !reported.address)
        return OnReport::Noted;
    // An answer to an ask made before the device had had time to store the frame: still
    // storing, perhaps. Ask again, do not send again.
    if (m_options.settleTime.count() > 0 && !answersASettledAsk(*ask, offset))
        return OnReport::Noted;
    return OnReport::SendAgain;
}

WriteConfirmation::OnTick WriteConfirmation::tick(const Settings& target,
                                                  Clock::time_point now) const
{
    if (m_deadline && now >= *m_deadline)
        return OnTick::TimedOut;
    if (!pending())
        return m_state.ReportedRateIndex == target.rate.index() ? OnTick::Stop : OnTick::Ask;
    return matches(target) ? OnTick::Stop : OnTick::Ask;
}

bool WriteConfirmation::matches(const Settings& target) const
{
    return m_state.ReportedRateIndex == target.rate.index() && m_reportedAddress &&
           target.address && *m_reportedAddress == *target.address;
}

} // namespace brenhollow
