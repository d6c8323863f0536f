#include "journal.h"

#include "csv.h"
#include "file_lock.h"
#include "file_sync.h"
#include "setting_values.h"

#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>

namespace brenhollow::cli {
namespace {

QStringList headerFields()
{
    return QString::fromLatin1(kJournalHeader).split(u',');
}

// A rate a device reported: in bit/s, or "code N" for one outside the list.
QString oldRateText(BusRate rate)
{
    return rate.bitsPerSecond() > 0 ? QString::number(rate.bitsPerSecond())
                                    : QStringLiteral("code %1").arg(rate.code());
}

std::optional<BusRate> oldRateOf(const QString& text)
{
    if (text.startsWith(QStringLiteral("code "))) {
        bool ok = false;
        const int code = text.mid(5).toInt(&ok);
        return ok ? std::optional(BusRate::ofCode(code)) : std::nullopt;
    }
    return setting_values::parseRate(text);
}

// What is wrong with one device's fields; none when they make an entry.
std::variant<JournalEntry, QString> entryOf(const QStringList& fields)
{
    if (fields.size() != 7)
        return QStringLiteral("%1 fields, not the 7 of the header").arg(fields.size());
    JournalEntry entry;
    entry.time = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
    if (!entry.time.isValid())
        return QStringLiteral("'%1' is no time (ISO 8601)").arg(fields[0]);
    entry.time = entry.time.toUTC();
    entry.port = fields[1];
    // What a device had may be anything its reports can carry; what it was given is a setting.
    bool oldAddressRead = false;
    entry.oldAddress = fields[2].toInt(&oldAddressRead);
    if (!oldAddressRead)
        return QStringLiteral("'%1' is no address").arg(fields[2]);
    if (const auto rate = oldRateOf(fields[3]))
        entry.oldRate = *rate;
    else
        return QStringLiteral("'%1' is no rate").arg(fields[3]);
    const auto address = setting_values::parseAddress(fields[4]);
    if (!address)
        return QStringLiteral("'%1' is no address (0 to 255)").arg(fields[4]);
    entry.newAddress = *address;
    const auto rate = setting_values::parseRate(fields[5]);
    if (!rate)
        return QStringLiteral("'%1' is no rate").arg(fields[5]);
    entry.newRate = *rate;
    const auto result = JournalResult::parse(fields[6]);
    if (!result)
        return QStringLiteral("'%1' is no result").arg(fields[6]);
    entry.result = *result;
    return entry;
}

} // namespace

JournalResult JournalResult::failed(FailureKind kind)
{
    return {Step::Failed, kind == FailureKind::None ? FailureKind::Failed : kind};
}

std::optional<JournalResult> JournalResult::parse(QStringView name)
{
    if (name == u"given")
        return given();
    if (name == u"confirmed")
        return confirmed();
    for (const FailureKind kind : kFailureKinds) {
        if (name == failureKindName(kind))
            return failed(kind);
    }
    return std::nullopt;
}

QString JournalResult::name() const
{
    switch (m_step) {
    case Step::Given:
        return QStringLiteral("given");
    case Step::Confirmed:
        return QStringLiteral("confirmed");
    case Step::Failed:
        break;
    }
    return failureKindName(m_kind);
}

std::variant<QList<JournalEntry>, QString> parseJournal(const QByteArray& bytes)
{
    if (!bytes.isValidUtf8())
        return QStringLiteral("it holds bytes that are not UTF-8 text: is it a journal?");
    const QString text = QString::fromUtf8(bytes);
    QList<JournalEntry> entries;
    bool headerRead = false;
    qsizetype at = 0;
    int line = 1;
    while (at < text.size()) {
        const int number = line;
        const qsizetype start = at;
        const auto record = csvRecord(text, at, line);
        if (!record)
            return QStringLiteral("line %1: a quoted field is not closed").arg(number);
        const QStringList& fields = *record;
        // A blank line, or a note someone added, as a plan may have them.
        if ((fields.size() == 1 && fields.front().isEmpty()) || text[start] == u'#')
            continue;
        if (at == text.size() && !text.endsWith(u'\n'))
            return QStringLiteral("line %1 is cut short (the run that wrote it was cut off?): "
                                  "see whether its device was set, then mend or remove the line")
                .arg(number);
        if (!headerRead) {
            QStringList names;
            for (const QString& field : fields)
                names << field.trimmed().toLower();
            if (names != headerFields())
                return QStringLiteral("line %1 is not the journal's header (%2): is it a "
                                      "journal?")
                    .arg(number)
                    .arg(QString::fromLatin1(kJournalHeader));
            headerRead = true;
            continue;
        }
        auto entry = entryOf(fields);
        if (const auto* problem = std::get_if<QString>(&entry))
            return QStringLiteral("line %1: %2; mend or remove the line").arg(number).arg(*problem);
        entries.append(std::get<JournalEntry>(std::move(entry)));
    }
    return entries;
}

QByteArray journalLine(const JournalEntry& entry)
{
    const QStringList fields{
        entry.time.toUTC().toString(Qt::ISODateWithMs),
        csvField(entry.port),
        QString::number(entry.oldAddress),
        oldRateText(entry.oldRate),
        QString::number(entry.newAddress),
        QString::number(entry.newRate.bitsPerSecond()),
        entry.result.name(),
    };
    return (fields.join(u',') + u'\n').toUtf8();
}

std::variant<std::unique_ptr<Journal>, QString> Journal::open(const QString& path)
{
    const QString name = path;
    const QFileInfo info(path);
    // A FIFO or a device would hold the start up for as long as it likes, or never end.
    if (info.exists() && !info.isFile())
        return QStringLiteral("%1: not a regular file, so no journal").arg(name);
    std::unique_ptr<Journal> journal(new Journal);
    journal->m_path = path;
    journal->m_file.setFileName(path);
    // Unbuffered: a line the disk did not take must not wait in a buffer to be written later,
    // torn, over the journal's last whole line.
    if (!journal->m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return QStringLiteral("%1: could not open the journal to write to it (%2)")
            .arg(name, journal->m_file.errorString());
    // One journal, one station, for the whole run: two would both go on from its last
    // address and give it twice.
    switch (lockFile(journal->m_file.handle())) {
    case FileLock::Taken:
        break;
    case FileLock::HeldElsewhere: {
        const auto holder = fileLockHolder(journal->m_file.handle());
        return QStringLiteral("%1: another station is using this journal%2; one journal is for "
                              "one station at a time")
            .arg(name, holder ? QStringLiteral(" (%1)").arg(*holder) : QString());
    }
    case FileLock::Failed:
        return QStringLiteral("%1: could not lock the journal for this station alone (%2)")
            .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (journal->m_file.size() > kMostJournalBytes)
        return QStringLiteral("%1: more than %2 MiB, which no station writes: is it a journal?")
            .arg(name)
            .arg(kMostJournalBytes / (1024 * 1024));
    journal->m_file.seek(0);
    const QByteArray text = journal->m_file.read(kMostJournalBytes + 1);
    if (journal->m_file.error() != QFileDevice::NoError)
        return QStringLiteral("%1: could not read the journal (%2)")
            .arg(name, journal->m_file.errorString());
    auto parsed = parseJournal(text);
    if (const auto* problem = std::get_if<QString>(&parsed))
        return QStringLiteral("%1: %2").arg(name, *problem);
    journal->m_entries = std::get<QList<JournalEntry>>(std::move(parsed));
    if (text.trimmed().isEmpty()) {
        // A new journal starts with its header, stored before any device is touched: a
        // journal that cannot be written says so now.
        if (auto problem = journal->store(QByteArray(kJournalHeader) + '\n'))
            return *problem;
    }
    return journal;
}

qsizetype Journal::devices() const
{
    QSet<int> addresses;
    for (const JournalEntry& entry : m_entries)
        addresses.insert(entry.newAddress);
    return addresses.size();
}

std::optional<QString> Journal::append(const JournalEntry& entry)
{
    if (auto problem = store(journalLine(entry)))
        return problem;
    m_entries.append(entry);
    return std::nullopt;
}

std::optional<QString> Journal::store(const QByteArray& line)
{
    const qint64 before = m_file.size();
    const auto undo = [&](const char* what, int errorNumber) {
        // A full disk takes part of a line: what it took would be a torn line that the next
        // run refuses, so the journal goes back to its last whole line.
        const QString reason = errorNumber != 0 ? QString::fromLocal8Bit(std::strerror(errorNumber))
                                                : m_file.errorString();
        const bool undone = m_file.resize(before) && syncFileData(m_file.handle());
        return QStringLiteral("%1: could not %2 the journal (%3)%4")
            .arg(m_path, QLatin1String(what), reason,
                 undone ? QString()
                        : QStringLiteral("; its last line may be cut short: mend or remove it"));
    };
    errno = 0;
    if (m_file.write(line) != line.size() || !m_file.flush())
        return undo("write", errno);
    errno = 0;
    if (!syncFileData(m_file.handle()))
        return undo("store", errno);
    return std::nullopt;
}

} // namespace brenhollow::cli
