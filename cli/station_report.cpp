/*
 * Words what a station does, for people and for scripts. The functions keep no state and print
 * nothing: the station's run passes their results to its screen. One group makes the lines for the
 * record, one the short texts of the status line, and one the JSON fields that eventLine completes
 * with a name and a time. Texts show the port through shownName, while the JSON carries the port
 * string as it was given.
 */
#include "station_report.h"

#include "printable.h"
#include "report.h"

#include <QJsonDocument>

namespace brenhollow::cli {
namespace {

// "41 ms" below a second, where hundredths of a second would read "0.00 s"; "1.25 s" above.
QString duration(std::chrono::milliseconds took)
{
    // Exactly 1000 ms counts as seconds already and gives "1.00 s". The two decimals are rounded,
    // so 1999 ms gives "2.00 s".
    if (took < std::chrono::seconds{1})
        return QStringLiteral("%1 ms").arg(took.count());
    return QStringLiteral("%1 s").arg(static_cast<double>(took.count()) / 1000.0, 0, 'f', 2);
}

} // namespace

QString withoutPort(const QString& port, const QString& error)
{
    // With "ttyUSB0" as the shown name, "ttyUSB0: no answer" becomes "no answer". Only a match at
    // the very start is cut; an error that begins otherwise comes back whole.
    const QString lead = shownName(port) + QStringLiteral(": ");
    return error.startsWith(lead) ? error.mid(lead.size()) : error;
}

QString stationResultLine(const QString& port, const StationDevice& device)
{
    // The number is filled in first, then the port and both settings in a single arg() call:
    // chained calls would take a "%3" inside a port's name for a placeholder.
    QString line = QStringLiteral("device %1 on %2: %3 -> %4")
                       .arg(device.number)
                       .arg(shownName(port), settingsText(device.old.address, device.old.rate),
                            settingsText(device.given.address, device.given.rate));
    const Outcome& outcome = device.outcome;
    if (outcome.confirmed)
        return line + QStringLiteral(", confirmed in %1").arg(duration(device.took));
    // The line has named the port, so withoutPort takes it off the error. The three texts go into
    // one arg() call, so percent signs in the error stay as they are.
    line += QStringLiteral(", NOT confirmed (%1) after %2: %3")
                .arg(failureKindName(outcome.kind), duration(device.took),
                     withoutPort(port, outcome.error));
    // Both halves are needed: with only an address or only a rate known, nothing is said of the
    // last report.
    if (outcome.address && outcome.rate)
        line +=
            QStringLiteral("; it last reported ") + settingsText(*outcome.address, *outcome.rate);
    return line;
}

// Only the wording depends on by: Journal reads as an earlier run, any other value as this one.
QString alreadySetLine(const QString& port, const Report& report, Assignments::Given by)
{
    return QStringLiteral("%1: %2 was given %3: taken for the same device and not written "
                          "again; a new device whose factory settings are these looks the same "
                          "(the device has no serial number): set such devices from a range "
                          "that does not hold address %4")
        .arg(shownName(port), settingsText(report.address, report.rate),
             by == Assignments::Given::Journal ? QStringLiteral("by an earlier run (the journal)")
                                               : QStringLiteral("in this run"))
        .arg(report.address);
}

// The delay keeps its fraction only where it has one: 1500 ms reads "1.5 s", 2000 ms reads "2 s".
QString retryingStatus(const QString& port, std::chrono::milliseconds in, const QString& why)
{
    return QStringLiteral("waiting for the server at %1: %2; trying again in %3 s")
        .arg(shownName(port), why.isEmpty() ? QStringLiteral("it failed again") : why)
        .arg(static_cast<double>(in.count()) / 1000.0);
}

// Also the start of unansweredStatus, so the status line keeps its beginning when the count of
// asks joins it. With no next settings the address is left out.
QString waitingForDeviceStatus(const QString& port, const std::optional<WriteRequest>& next)
{
    QString text = QStringLiteral("waiting for a device on %1").arg(shownName(port));
    if (next)
        text += QStringLiteral(" (next: address %1)").arg(next->address);
    return text;
}

// Whole seconds, cut and not rounded: 59900 ms reads "59 s".
QString unansweredStatus(const QString& port, const std::optional<WriteRequest>& next, int asks,
                         std::chrono::milliseconds asking)
{
    return waitingForDeviceStatus(port, next) +
           QStringLiteral(": %1 %2 unanswered in %3 s")
               .arg(asks)
               .arg(asks == 1 ? QStringLiteral("ask") : QStringLiteral("asks"))
               .arg(asking.count() / 1000);
}

bool tellsWhatToCheck(int asks)
{
    // True for 60, 600, 1200 and so on, not for 120. Without the lower bound 0 would match too, as
    // 0 % 600 is 0.
    return asks == 60 || (asks > 60 && asks % 600 == 0);
}

bool logsUnanswered(int asks)
{
    return asks == 1 || asks == 10 || tellsWhatToCheck(asks);
}

QString writingStatus(int number, const Report& old, const WriteRequest& settings)
{
    return QStringLiteral("device %1 (%2): writing %3")
        .arg(number)
        .arg(settingsText(old.address, old.rate), settingsText(settings.address, settings.rate));
}

QString doneStatus(const StationDevice& device)
{
    // A failure gives its kind only, to stay short; the full error is in stationResultLine.
    if (device.outcome.confirmed)
        return QStringLiteral("device %1 done: address %2; connect the next")
            .arg(device.number)
            .arg(device.given.address);
    return QStringLiteral("device %1 FAILED (%2); connect the next")
        .arg(device.number)
        .arg(failureKindName(device.outcome.kind));
}

QString alreadySetStatus(const Report& report)
{
    return QStringLiteral("this device is set already (address %1); connect the next")
        .arg(report.address);
}

QString endText(const Station& station, std::optional<int> count)
{
    // There is no default, so a compiler that checks switches can point out a new End value that
    // has no text here.
    switch (station.end()) {
    case Station::End::Count:
        // An end by Count needs a count: it is dereferenced unchecked. runStation passes the same
        // invocation.count here as to the Station.
        return QStringLiteral("%1 %2 written, as --count asked")
            .arg(*count)
            .arg(*count == 1 ? QStringLiteral("device") : QStringLiteral("devices"));
    case Station::End::PlanDone:
        // No last given address means this run gave none, so the journal had used up the plan
        // before it began.
        return station.assignments().lastGiven()
                   ? QStringLiteral("the plan is done")
                   : QStringLiteral("the journal holds every address of the plan: nothing is "
                                    "left to give");
    case Station::End::AddressesDone:
        return QStringLiteral("address 255 is given: no address is left past it");
    case Station::End::PortFailed:
        return station.failure();
    case Station::End::Stopped:
    case Station::End::None:
        return {};
    }
    return {};
}

QString stationSummary(const Station& station)
{
    QString text =
        QStringLiteral("%1 set, %2 failed").arg(station.setDevices()).arg(station.failedDevices());
    if (const auto last = station.assignments().lastGiven())
        text += QStringLiteral("; last address given: %1").arg(*last);
    else
        text += QStringLiteral("; no address given");
    return text;
}

QByteArray eventLine(const QString& event, QJsonObject fields, const QDateTime& at)
{
    // Inserted last, so "event" and "time" replace fields of the same name. QJsonObject keeps its
    // keys sorted, so a reader has to find them by name, not by place. The compact form has no
    // line breaks, which keeps one event to one line.
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("time"), at.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject deviceFields(const QString& port, const StationDevice& device)
{
    QJsonObject fields{
        {QStringLiteral("port"), port},
        {QStringLiteral("device"), device.number},
        {QStringLiteral("old"), settingsObject(device.old.address, device.old.rate)},
        {QStringLiteral("wanted"), settingsObject(device.given.address, device.given.rate)},
        {QStringLiteral("confirmed"), device.outcome.confirmed},
        {QStringLiteral("seconds"), static_cast<double>(device.took.count()) / 1000.0},
    };
    // "error", "kind" and "reported" exist only for a device that was not confirmed. The error
    // keeps its port here, unlike in the text line.
    if (!device.outcome.confirmed) {
        fields.insert(QStringLiteral("error"), device.outcome.error);
        fields.insert(QStringLiteral("kind"), failureKindName(device.outcome.kind));
        if (device.outcome.address && device.outcome.rate)
            fields.insert(QStringLiteral("reported"),
                          settingsObject(*device.outcome.address, *device.outcome.rate));
    }
    return fields;
}

QJsonObject reportFields(const QString& port, const Report& report)
{
    return {{QStringLiteral("port"), port},
            {QStringLiteral("reported"), settingsObject(report.address, report.rate)}};
}

QJsonObject endFields(const Station& station)
{
    // Indexed by the numeric value of Station::End: the order must follow the enum, and a new
    // value needs its entry here.
    static const char* const reasons[] = {"", "count", "plan", "addresses", "port", "stopped"};
    QJsonObject fields{
        {QStringLiteral("port"), station.port()},
        {QStringLiteral("reason"), QString::fromLatin1(reasons[static_cast<int>(station.end())])},
        {QStringLiteral("set"), station.setDevices()},
        {QStringLiteral("failed"), station.failedDevices()},
    };
    const auto last = station.assignments().lastGiven();
    // The key is there in either case, with null when no address was given.
    fields.insert(QStringLiteral("lastAddress"), last ? QJsonValue(*last) : QJsonValue());
    if (station.end() == Station::End::PortFailed) {
        fields.insert(QStringLiteral("error"), station.failure());
        fields.insert(QStringLiteral("kind"), failureKindName(station.failureKind()));
    }
    return fields;
}

} // namespace brenhollow::cli
