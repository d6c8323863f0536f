#pragma once

#include "journal.h"
#include "target.h"

#include <QList>
#include <optional>
#include <set>
#include <utility>

namespace brenhollow::cli {

/// @brief Which settings a station gives the next device, and which it has given: no address
/// twice, in this run or in the journal it goes on from.
class Assignments
{
public:
    enum class Given
    {
        No,
        ThisRun,
        Journal
    };

    /// @brief @p first, then each next address, all with @p rate, up to 255.
    [[nodiscard]] static Assignments counting(int first, BusRate rate);
    /// @brief The plan's settings in its order.
    [[nodiscard]] static Assignments planned(QList<WriteRequest> plan);

    /// @brief What an earlier run gave: counting goes on after its highest address, a plan
    /// skips the lines whose address it holds, and its settings are known as given.
    void goOnFrom(const QList<JournalEntry>& journal);

    /// @brief The settings for the next device; none when the plan is done or the addresses
    /// are past 255.
    [[nodiscard]] std::optional<WriteRequest> next() const;
    /// @brief Takes next(): its address is given now, whether the device confirms it or not,
    /// since it may have stored it all the same.
    void give();
    /// @brief Whether a device that reports these settings may be one this run or the journal
    /// gave them to.
    [[nodiscard]] Given given(int address, BusRate rate) const;

    [[nodiscard]] bool isPlan() const { return !m_counting; }
    /// @brief The last address this run gave, if any.
    [[nodiscard]] std::optional<int> lastGiven() const { return m_lastGiven; }
    /// @brief Plan lines left out because the journal holds their addresses.
    [[nodiscard]] qsizetype skipped() const { return m_skipped; }

private:
    Assignments() = default;
    void skipUsed();

    bool m_counting = true;
    BusRate m_rate;
    int m_address = 0; // counting: the next address
    QList<WriteRequest> m_plan;
    qsizetype m_at = 0; // plan: the next line
    qsizetype m_skipped = 0;
    std::set<int> m_used;
    std::set<std::pair<int, int>> m_givenNow;
    std::set<std::pair<int, int>> m_givenBefore;
    std::optional<int> m_lastGiven;
};

} // namespace brenhollow::cli
