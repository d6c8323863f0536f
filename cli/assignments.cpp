/*
 * Hands out device settings one at a time, either counting addresses up from a start at one rate
 * or walking a plan. next() looks without taking; give() records the settings and moves on. Both
 * goOnFrom() and give() end in skipUsed(), which leaves the position on an unused address or past
 * the end, so next() needs no search.
 */
#include "assignments.h"

#include <algorithm>

namespace brenhollow::cli {

Assignments Assignments::counting(int first, BusRate rate)
{
    Assignments assignments;
    assignments.m_address = first;
    assignments.m_rate = rate;
    return assignments;
}

Assignments Assignments::planned(QList<WriteRequest> plan)
{
    Assignments assignments;
    assignments.m_counting = false;
    assignments.m_plan = std::move(plan);
    return assignments;
}

void Assignments::goOnFrom(const QList<JournalEntry>& journal)
{
    for (const JournalEntry& entry : journal) {
        m_used.insert(entry.newAddress);
        m_givenBefore.insert({entry.newAddress, entry.newRate.code()});
    }
    // The set is ordered, so rbegin() is the highest address: a start at 10 with 12 and 40 used
    // goes on at 41.
    if (m_counting && !m_used.empty())
        m_address = std::max(m_address, *m_used.rbegin() + 1);
    // Counted before skipUsed() moves m_at, or the lines it passes would be missed.
    if (!m_counting)
        m_skipped =
            std::count_if(m_plan.cbegin() + m_at, m_plan.cend(), [this](const WriteRequest& line) {
                return m_used.count(line.address) != 0;
            });
    skipUsed();
}

void Assignments::skipUsed()
{
    if (m_counting) {
        while (m_address <= 255 && m_used.count(m_address) != 0)
            ++m_address;
        return;
    }
    while (m_at < m_plan.size() && m_used.count(m_plan[m_at].address) != 0)
        ++m_at;
}

std::optional<WriteRequest> Assignments::next() const
{
    if (m_counting)
        return m_address <= 255 ? std::optional(WriteRequest{m_address, m_rate}) : std::nullopt;
    return m_at < m_plan.size() ? std::optional(m_plan[m_at]) : std::nullopt;
}

void Assignments::give()
{
    const auto settings = next();
    if (!settings)
        return;
    m_used.insert(settings->address);
    m_givenNow.insert({settings->address, settings->rate.code()});
    m_lastGiven = settings->address;
    if (m_counting)
        ++m_address;
    else
        ++m_at;
    skipUsed();
}

Assignments::Given Assignments::given(int address, BusRate rate) const
{
    // The rate is part of the key: a given address reported with a rate it was not given is
    // Given::No.
    const std::pair key{address, rate.code()};
    if (m_givenNow.count(key) != 0)
        return Given::ThisRun;
    if (m_givenBefore.count(key) != 0)
        return Given::Journal;
    return Given::No;
}

} // namespace brenhollow::cli
