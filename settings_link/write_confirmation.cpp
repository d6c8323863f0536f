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
    if (pending() && !m_settledFrom && now - m_frameAt >= m_options.settleTime)
        m_settledFrom = position;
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
    m_settledFrom.reset();
}

WriteConfirmation::OnReport WriteConfirmation::reported(const Settings& reported,
                                                        const Settings& target,
                                                        std::optional<std::uint64_t> offset)
{
    // Begun before the last frame went out: it tells nothing of that frame.
    if (offset && *offset < m_sentAt)
        return OnReport::Noted;
    m_state.ReportedRateIndex = reported.rate.index();
    m_reportedAddress = reported.address;
    if (!pending())
        return OnReport::Noted;
    if (matches(target))
        return OnReport::Confirmed;
    // Before an ask that came after the device had time to store it, or from nowhere on the
    // stream: still storing, perhaps. Ask again, do not send again.
    if (m_options.settleTime.count() > 0 && (!m_settledFrom || !offset || *offset < *m_settledFrom))
        return OnReport::Noted;
    return OnReport::SendAgain;
}

WriteConfirmation::OnTick WriteConfirmation::tick(const Settings& target,
                                                  Clock::time_point now) const
{
    if (m_deadline && now >= *m_deadline)
        return OnTick::TimedOut;
    return matches(target) ? OnTick::Stop : OnTick::Ask;
}

bool WriteConfirmation::matches(const Settings& target) const
{
    if (m_state.ReportedRateIndex != target.rate.index())
        return false;
    return m_options.confirms == Confirms::Rate ||
           (m_reportedAddress && target.address && *m_reportedAddress == *target.address);
}

} // namespace brenhollow
