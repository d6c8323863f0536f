#include "report.h"

#include "printable.h"
#include "setting_values.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace brenhollow::cli {
namespace {

QString rateText(int rateCode)
{
    const QString name = setting_values::rateName(rateCode - 1);
    return name.isEmpty() ? QStringLiteral("rate code %1").arg(rateCode)
                          : QStringLiteral("rate ") + name;
}

QString settingsText(const Outcome& outcome)
{
    return QStringLiteral("address %1, %2").arg(*outcome.address).arg(rateText(*outcome.rateCode));
}

void putSettings(QJsonObject& object, const Outcome& outcome)
{
    if (!outcome.address)
        return;
    object.insert(QStringLiteral("address"), *outcome.address);
    if (const int rate = setting_values::bitRate(*outcome.rateCode - 1); rate > 0)
        object.insert(QStringLiteral("rate"), rate);
    else
        object.insert(QStringLiteral("rateCode"), *outcome.rateCode);
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString textLine(const QString& port, const Outcome& outcome, bool wrote)
{
    if (outcome.status != Status::Done) {
        QString line = outcome.error;
        if (outcome.address)
            line += QStringLiteral("; it last reported ") + settingsText(outcome);
        return line;
    }
    return shownName(port) + QStringLiteral(": ") + settingsText(outcome) +
           (wrote ? QStringLiteral(", confirmed") : QString());
}

QByteArray jsonLine(const QString& port, const Outcome& outcome, bool wrote)
{
    QJsonObject object{{QStringLiteral("port"), port}};
    if (outcome.status != Status::Done) {
        object.insert(QStringLiteral("error"), outcome.error);
        object.insert(QStringLiteral("kind"), outcome.kind);
    }
    putSettings(object, outcome);
    if (wrote)
        object.insert(QStringLiteral("confirmed"), outcome.confirmed);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readTable(const QList<std::pair<QString, Outcome>>& results)
{
    QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("ADDRESS"),
                             QStringLiteral("RATE"), QStringLiteral("RESULT")}};
    for (const auto& [port, outcome] : results) {
        QString result = QStringLiteral("ok");
        if (outcome.status != Status::Done) {
            // The cause alone: the port has a column of its own.
            result = outcome.error;
            const QString shown = shownName(port) + QStringLiteral(": ");
            if (result.startsWith(shown))
                result.remove(0, shown.size());
        }
        QString rate = QStringLiteral("-");
        if (outcome.rateCode) {
            const QString name = setting_values::rateName(*outcome.rateCode - 1);
            rate = name.isEmpty() ? QStringLiteral("code %1").arg(*outcome.rateCode) : name;
        }
        rows.append({shownName(port),
                     outcome.address ? QString::number(*outcome.address) : QStringLiteral("-"),
                     rate, result});
    }
    QList<qsizetype> widths(3, 0);
    for (const QStringList& row : rows)
        for (int i = 0; i < 3; ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QByteArray table;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < 3; ++i)
            line += row[i].leftJustified(widths[i] + 2);
        line += row[3];
        table += line.toUtf8() + '\n';
    }
    return table;
}

QByteArray portsListing(const QList<SerialPortEntry>& ports, bool json)
{
    QByteArray listing;
    for (const SerialPortEntry& entry : ports) {
        if (json) {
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
            listing += fields.join(u'\t').toUtf8();
        }
        listing += '\n';
    }
    return listing;
}

} // namespace brenhollow::cli
