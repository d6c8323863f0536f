#pragma once

#include "port_failure.h"
#include "protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <variant>

namespace brenhollow::cli {

/// @brief How one device's write went, as its journal line names it: its address given (stored
/// before the frame is sent), confirmed, or failed with the kind the companion names ("refused",
/// "busy", "interrupted" for a write the station was stopped in, ...). One type for the line
/// written and the line read, named from the failure kinds in one place, so that a station
/// always reads the journal it wrote.
class JournalResult
{
public:
    [[nodiscard]] static JournalResult given() { return {Step::Given, FailureKind::None}; }
    [[nodiscard]] static JournalResult confirmed() { return {Step::Confirmed, FailureKind::None}; }
    /// @brief A failure of no kind in particular reads as "failed".
    [[nodiscard]] static JournalResult failed(FailureKind kind);
    /// @brief How a write ended: confirmed, or the kind it failed with.
    [[nodiscard]] static JournalResult ended(bool confirmed, FailureKind kind)
    {
        return confirmed ? JournalResult::confirmed() : failed(kind);
    }
    /// @brief The result a name says; none for a word no station writes. Every name an older
    /// version wrote is among them.
    [[nodiscard]] static std::optional<JournalResult> parse(QStringView name);

    [[nodiscard]] QString name() const;
    [[nodiscard]] bool isGiven() const { return m_step == Step::Given; }

    friend bool operator==(const JournalResult&, const JournalResult&) = default;

private:
    enum class Step
    {
        Given,
        Confirmed,
        Failed
    };
    JournalResult(Step step, FailureKind kind) : m_step(step), m_kind(kind) {}

    Step m_step;
    FailureKind m_kind;
};

/// @brief One device a station wrote: what it had, what it was given, and how that went.
struct JournalEntry
{
    QDateTime time; // UTC
    QString port;
    int oldAddress = 0;
    BusRate oldRate;
    int newAddress = 0;
    BusRate newRate;
    JournalResult result = JournalResult::given();

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

inline constexpr auto kJournalHeader = "time,port,old address,old rate,new address,new rate,result";
/// A journal bigger than this is not one a station wrote: 256 addresses make a few KiB.
inline constexpr qsizetype kMostJournalBytes = 4 * 1024 * 1024;

/// @brief A journal's text: the header line, then a device a line as journalLine() writes it,
/// blank lines skipped. The first line that is not so is named, with what is wrong, and so is
/// a last line cut short (no line end: the program that wrote it was cut off).
[[nodiscard]] std::variant<QList<JournalEntry>, QString> parseJournal(const QByteArray& text);

/// @brief One CSV line, line end included: time as ISO 8601 UTC with milliseconds, rates in
/// bit/s.
[[nodiscard]] QByteArray journalLine(const JournalEntry& entry);

/// @brief A journal file, kept open to append to and locked for this station alone, each line
/// put on the storage before append() returns. A device has two lines: its address as given,
/// before its frame is sent, and how the write went; so whatever cuts a station off, a resumed
/// one never gives an address that went out.
class Journal
{
public:
    /// @brief Opens or makes @p path and reads what it holds; the problem, in the user's words,
    /// when it cannot be read, parsed or written.
    [[nodiscard]] static std::variant<std::unique_ptr<Journal>, QString> open(const QString& path);

    [[nodiscard]] const QList<JournalEntry>& entries() const { return m_entries; }
    /// @brief How many devices it names: one address each, given once.
    [[nodiscard]] qsizetype devices() const;
    [[nodiscard]] const QString& path() const { return m_path; }
    /// @brief The problem, when the line could not be written and stored.
    [[nodiscard]] std::optional<QString> append(const JournalEntry& entry);

private:
    Journal() = default;
    /// @brief Appends @p line and puts it on the storage; on a failure the file is as it was
    /// before, and the problem is told.
    [[nodiscard]] std::optional<QString> store(const QByteArray& line);

    QString m_path;
    QFile m_file;
    QList<JournalEntry> m_entries;
};

} // namespace brenhollow::cli
