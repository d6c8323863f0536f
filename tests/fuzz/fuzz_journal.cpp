// Journals as a power cut, an editor or anyone may leave them: any bytes are read or refused,
// never a crash; what is read writes back, line by line, to a journal that reads the same.
#include "journal.h"

#include <cstdint>
#include <cstdlib>

using namespace brenhollow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = cli::parseJournal(text);
    const auto* entries = std::get_if<QList<cli::JournalEntry>>(&parsed);
    if (!entries) {
        if (std::get<QString>(parsed).isEmpty())
            std::abort(); // refused without saying why
        return 0;
    }
    QByteArray again = QByteArray(cli::kJournalHeader) + '\n';
    for (const cli::JournalEntry& entry : *entries)
        again += cli::journalLine(entry);
    const auto reread = cli::parseJournal(again);
    const auto* same = std::get_if<QList<cli::JournalEntry>>(&reread);
    if (!same || same->size() != entries->size())
        std::abort();
    for (qsizetype i = 0; i < same->size(); ++i) {
        if (cli::journalLine(same->at(i)) != cli::journalLine(entries->at(i)))
            std::abort(); // a line that does not read back as itself
    }
    return 0;
}
