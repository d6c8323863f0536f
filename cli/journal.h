#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace brenhollow::cli {

/// @brief One device a station wrote: what it had, what it was given, and how that went.
struct JournalEntry
{
    QDateTime time; // UTC
    QString port;
    int oldAddress = 0;
    BusRate oldRate;
    int newAddress = 0;
    BusRate newRate;
    /// "given" for the address as given, stored before the frame is sent; then "confirmed",
    /// the kind of failure as the companion names it ("refused", "silent", ...), or
    /// "interrupted" for a write the station was stopped in.
    QString result;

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

    QString m_path;
    QFile m_file;
    QList<JournalEntry> m_entries;
};

} // namespace brenhollow::cli
