/*
 * Turns the outcomes of read and write runs, and the list of serial ports, into the text, JSON and
 * tables that are shown for them. It holds no state and writes nothing itself: each function
 * builds a string or bytes from its arguments and returns them. Text lines and JSON get a device's
 * settings from one pair of helpers, so a rate without a name or a bit rate falls back to its code
 * in both. Whether an outcome is Done decides between its settings and its error, and the wrote
 * flag adds what matters only for a write. Both tables pass through the same column aligner, which
 * needs all the rows before it can lay out the first.
 */
#include "report.h"

#include "printable.h"
#include "setting_values.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>

namespace brenhollow::cli {
namespace {

QString reportedText(const Outcome& outcome)
{
    // Both optionals are read unchecked: the caller must know that the address is set, and an
    // outcome with an address must carry a rate too.
    return cli::settingsText(*outcome.address, *outcome.rate);
}

// What the device reported, nested as a station's events have it.
void putSettings(QJsonObject& object, const Outcome& outcome)
{
    if (!outcome.address)
        return;
    object.insert(QStringLiteral("reported"), settingsObject(*outcome.address, *outcome.rate));
}

QString wantedText(const WriteRequest& wanted)
{
    return cli::settingsText(wanted.address, wanted.rate);
}

QString orDash(const QString& text)
{
    // An empty cell would leave a gap in a table and two tabs in a row in piped output.
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString noReportCause(std::uint64_t received, std::uint64_t fromDevice, bool echoes)
{
    // The order matters: silence is ruled out first, so the later tests can take it that something
    // was received.
    if (received == 0)
        return QStringLiteral("no byte came back: is the device powered, connected to this "
                              "port, and TX and RX not swapped?");
    if (fromDevice == 0 && echoes)
        return QStringLiteral("the line echoes what is sent and no device answers");
    // Bytes credited to the device are preferred. With 12 received and 4 from the device it says 4
    // bytes; with 12, none and no echo it falls back to 12.
    const std::uint64_t count = fromDevice > 0 ? fromDevice : received;
    return QStringLiteral("%1 %2 back but no report: is this the device, and does it speak at "
                          "19200 bit/s?")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("byte came") : QStringLiteral("bytes came"));
}

QString settingsText(int address, BusRate rate)
{
    const QString name = setting_values::rateName(rate);
    return QStringLiteral("address %1, %2")
        .arg(address)
        .arg(name.isEmpty() ? QStringLiteral("rate code %1").arg(rate.code())
                            : QStringLiteral("rate ") + name);
}

QJsonObject settingsObject(int address, BusRate rate)
{
    QJsonObject object{{QStringLiteral("address"), address}};
    // Exactly one of the two keys is written, so a reader can tell a speed from a bare code by the
    // key's name.
    if (const int bits = rate.bitsPerSecond(); bits > 0)
        object.insert(QStringLiteral("rate"), bits);
    else
        object.insert(QStringLiteral("rateCode"), rate.code());
    return object;
}

QString textLine(const QString& port, const Outcome& outcome, bool wrote)
{
    if (outcome.status != Status::Done) {
        // The error is taken as it stands, with no port put before it, while a Done line adds the
        // port itself.
        QString line = outcome.error;
        if (outcome.address)
            line += QStringLiteral("; it last reported ") + reportedText(outcome);
        // A failed row in a log says what it was meant to be.
        if (wrote && outcome.wanted)
            line += QStringLiteral("; wanted ") + wantedText(*outcome.wanted);
        return line;
    }
    // A Done outcome must hold both address and rate, as neither is tested on this path.
    return shownName(port) + QStringLiteral(": ") + reportedText(outcome) +
           (wrote ? QStringLiteral(", confirmed") : QString());
}

QByteArray jsonLine(const QString& port, const Outcome& outcome, bool wrote)
{
    QJsonObject object{{QStringLiteral("port"), port}};
    if (outcome.status != Status::Done) {
        object.insert(QStringLiteral("error"), outcome.error);
        object.insert(QStringLiteral("kind"), failureKindName(outcome.kind));
    }
    if (outcome.status == Status::NoAnswer) {
        object.insert(QStringLiteral("bytesIn"), static_cast<qint64>(outcome.bytesIn));
        object.insert(QStringLiteral("reports"), outcome.reports);
    }
    putSettings(object, outcome);
    if (wrote) {
        // Written for failed writes as well as for good ones, so each object of a write run has
        // this key.
        object.insert(QStringLiteral("confirmed"), outcome.confirmed);
        if (outcome.wanted) {
            object.insert(QStringLiteral("wanted"),
                          settingsObject(outcome.wanted->address, outcome.wanted->rate));
        }
    }
    // Compact JSON has no line break in it and none is added here; ending the line is left to the
    // caller.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {

// Columns for a person at a terminal: each but the last as wide as its widest field, and two
// spaces between.
QByteArray aligned(const QList<QStringList>& rows)
{
    QList<qsizetype> widths;
    for (const QStringList& row : rows) {
        // Grows only, with new columns starting at 0, so rows may differ in length and a short one
        // never cuts the widths found so far.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QByteArray table;
    for (const QStringList& row : rows) {
        QString line;
        // The last field is left unpadded, so lines get no trailing spaces. If the widest field in
        // a column has 7 characters, each field there is padded to 9.
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            line += row[i].leftJustified(widths[i] + 2);
        if (!row.isEmpty())
            line += row.back();
        table += line.toUtf8() + '\n';
    }
    return table;
}

} // namespace

QByteArray resultsTable(const QList<std::pair<QString, Outcome>>& results, bool wrote)
{
    QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("ADDRESS"),
                             QStringLiteral("RATE"), QStringLiteral("RESULT")}};
    for (const auto& [port, outcome] : results) {
        QString result = wrote ? QStringLiteral("confirmed") : QStringLiteral("ok");
        if (outcome.status != Status::Done) {
            // The cause alone: the port has a column of its own.
            result = outcome.error;
            // Built with shownName, as in textLine, so that it matches a port name in its shown
            // form. An error that does not start with it stays whole.
            const QString shown = shownName(port) + QStringLiteral(": ");
            if (result.startsWith(shown))
                result.remove(0, shown.size());
            if (wrote && outcome.wanted)
                result += QStringLiteral("; wanted ") + wantedText(*outcome.wanted);
        }
        QString rate = QStringLiteral("-");
        // The rate is tested on its own here, so a row without one gets a dash.
        if (outcome.rate) {
            const QString name = setting_values::rateName(*outcome.rate);
            rate = name.isEmpty() ? QStringLiteral("code %1").arg(outcome.rate->code()) : name;
        }
        rows.append({shownName(port),
                     outcome.address ? QString::number(*outcome.address) : QStringLiteral("-"),
                     rate, result});
    }
    return aligned(rows);
}

QString batchSummary(const QList<std::pair<QString, Outcome>>& results, bool wrote)
{
    qsizetype done = 0;
    // The map sorts by kind name, so the kinds come out in the same order whatever the order of
    // the results.
    QMap<QString, int> failed;
    for (const auto& result : results) {
        if (result.second.status == Status::Done)
            ++done;
        else
            ++failed[failureKindName(result.second.kind)];
    }
    QString line = QStringLiteral("%1 of %2 %3")
                       .arg(done)
                       .arg(results.size())
                       .arg(wrote ? QStringLiteral("confirmed") : QStringLiteral("read"));
    if (!failed.isEmpty()) {
        QStringList kinds;
        for (auto kind = failed.cbegin(); kind != failed.cend(); ++kind)
            kinds << QStringLiteral("%1 %2").arg(kind.value()).arg(kind.key());
        // With 5 results of which 3 are Done, this adds "2 failed" and then the count of each
        // kind, which together make 2.
        line += QStringLiteral("; %1 failed: %2")
                    .arg(results.size() - done)
                    .arg(kinds.join(QStringLiteral(", ")));
    }
    return line;
}

QByteArray portsListing(const QList<SerialPortEntry>& ports, bool json, bool header)
{
    QByteArray listing;
    // At a terminal, a heading and columns that line up; in a pipe, tab-separated fields.
    QList<QStringList> table;
    // JSON wins over the heading when both are asked for. The titles must keep the order of the
    // fields gathered below.
    if (header && !json)
        table.append({QStringLiteral("PORT"), QStringLiteral("PATH"), QStringLiteral("DESCRIPTION"),
                      QStringLiteral("MANUFACTURER"), QStringLiteral("SERIAL"),
                      QStringLiteral("USB ID"), QStringLiteral("BY-ID")});
    for (const SerialPortEntry& entry : ports) {
        if (json) {
            // Values go in raw, since QJsonDocument escapes control characters itself, and an
            // empty one stays an empty string, not a dash.
            const QJsonObject object{{QStringLiteral("port"), entry.name},
                                     {QStringLiteral("path"), entry.path},
                                     {QStringLiteral("description"), entry.description},
                                     {QStringLiteral("manufacturer"), entry.manufacturer},
                                     {QStringLiteral("serialNumber"), entry.serialNumber},
                                     {QStringLiteral("usbId"), entry.usbId},
                                     {QStringLiteral("byId"), entry.byId}};
            listing += QJsonDocument(object).toJson(QJsonDocument::Compact);
        } else {
            // What a device says of itself is data: it adds no line, field or control.
            const QStringList fields{escapedControls(entry.name),
                                     escapedControls(entry.path),
                                     orDash(escapedControls(entry.description)),
                                     orDash(escapedControls(entry.manufacturer)),
                                     orDash(escapedControls(entry.serialNumber)),
                                     orDash(escapedControls(entry.usbId)),
                                     orDash(escapedControls(entry.byId))};
            if (header) {
                // Rows are held back until all widths are known; skipping the rest of the loop
                // also skips its line break, which the aligner adds.
                table.append(fields);
                continue;
            }
            listing += fields.join(u'\t').toUtf8();
        }
        listing += '\n';
    }
    // With no ports, the table is still its heading line, while the other forms are empty.
    return header && !json ? aligned(table) : listing;
}

} // namespace brenhollow::cli
