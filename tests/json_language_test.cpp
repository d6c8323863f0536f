// The companion's JSON as its man page lists it: every object a command prints has only the
// fields the page names for it, settings are nested the same way everywhere, and every time is
// UTC with its "Z".
#include "companion_run.h"
#include "test_programs.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using test::Companion;
using test::Finished;
using Fields = QSet<QString>;

// The man page's JSON section: each object's name and the fields its "Fields:" line lists.
QHash<QString, Fields> manPageObjects()
{
    // The macro has to expand to a string literal. A page that cannot be opened fails the check
    // but does not stop here: nothing is read, the map stays empty, and the assertion in SetUp()
    // ends the test.
    QFile page(QStringLiteral(BRENHOLLOW_CLI_MAN_PAGE));
    EXPECT_TRUE(page.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(u'\n');
    QHash<QString, Fields> objects;
    QString current;
    // Holds a field list that is still open. Being non-empty is what makes the loop below treat
    // the next line as a continuation.
    QString listed;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QStringLiteral(".SH "))) {
            // Worked out anew at each section heading, so the heading after JSON ends the section.
            inSection = line == u".SH JSON";
            continue;
        }
        if (!inSection)
            continue;
        // An object is named on the line after ".TP": ".B result" gives "result". The index is not
        // moved on, so the ".B" line is visited next and, with no list open, falls through.
        if (line == u".TP" && i + 1 < lines.size() && lines[i + 1].startsWith(u".B ")) {
            current = lines[i + 1].mid(3).trimmed();
            continue;
        }
        // A list may wrap over several lines and ends at the first one closing with a full stop:
        // "Fields: port, time," and then "error." gather to " port, time, error.", which splits
        // into three names.
        if (line.startsWith(QStringLiteral("Fields: ")) || !listed.isEmpty()) {
            listed += u' ' + (listed.isEmpty() ? line.mid(8) : line);
            if (!listed.trimmed().endsWith(u'.'))
                continue;
            for (QString field : listed.split(u',')) {
                field = field.trimmed();
                // The full stop that closes the list sticks to its last name and would otherwise
                // become part of it.
                if (field.endsWith(u'.'))
                    field.chop(1);
                objects[current].insert(field);
            }
            listed.clear();
        }
    }
    return objects;
}

// Reads one JSON object per line and skips blank ones, such as the piece after the final newline.
// A line that does not parse fails the check and still adds an empty object, in which
// expectListed() finds nothing to check.
QList<QJsonObject> objectsOf(const QByteArray& lines)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : lines.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects << document.object();
    }
    return objects;
}

class JsonLanguage : public Companion
{
protected:
    void SetUp() override
    {
        // For a name missing from the map, expectListed() would get an empty set and refuse each
        // field; the assertion below names the real cause first and keeps the test body from
        // running.
        objects = manPageObjects();
        for (const char* name : {"settings", "result", "usage", "port", "trace", "event"})
            ASSERT_TRUE(objects.contains(QLatin1String(name))) << name << " is not listed";
    }

    // Every field of @p object is one the page lists for @p kind, and the settings in it are
    // settings; every time is UTC.
    void expectListed(const QJsonObject& object, const QString& kind)
    {
        // value() returns a copy, which this reference keeps alive until the function ends.
        const Fields& allowed = objects.value(kind);
        for (auto it = object.begin(); it != object.end(); ++it) {
            EXPECT_TRUE(allowed.contains(it.key()))
                << kind.toStdString() << " has " << it.key().toStdString()
                << ", which the man page does not list";
            // Nested settings are gathered under "settings" by the recursive call, not under the
            // object that holds them.
            seen[kind].insert(it.key());
            if (it.key() == u"reported" || it.key() == u"wanted" || it.key() == u"old") {
                EXPECT_TRUE(it.value().isObject()) << it.key().toStdString();
                expectListed(it.value().toObject(), QStringLiteral("settings"));
            }
            if (it.key() == u"time") {
                const QString text = it.value().toString();
                // The ISO format also accepts an offset such as +02:00 or no zone at all, so the
                // "Z" is checked on the text itself.
                const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
                EXPECT_TRUE(at.isValid() && text.endsWith(u'Z')) << text.toStdString();
            }
        }
    }

    QHash<QString, Fields> objects;
    // What the runs printed, per object: each field the page lists should turn up somewhere.
    QHash<QString, Fields> seen;
};

TEST_F(JsonLanguage, EveryCommandSpeaksWhatTheManPageLists)
{
    // The directory is removed when this object is destroyed, so it has to live until the trace
    // has been read further down.
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.jsonl"));
    const Finished read =
        run({"read", device.portPath(), "--json", "--trace=" + trace, "--trace-time", "wall"});
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    const Finished written =
        run({"write", device.portPath(), "--address", "7", "--rate", "4800", "--json"});
    EXPECT_EQ(written.status, 0) << written.err.toStdString();
    device.setRefusing(true);
    const Finished refused = run({"write", device.portPath(), "--address", "9", "--rate", "2400",
                                  "--timeout", "1", "--json"});
    EXPECT_EQ(refused.status, 3);
    device.setRefusing(false);
    const Finished missing = run({"read", "/dev/brenhollow-no-such-port", "--json"});
    EXPECT_EQ(missing.status, 1);
    // Successes and failures are gathered under one kind, so the field checks at the end need no
    // single run to print them all.
    for (const Finished* result : {&read, &written, &refused, &missing})
        for (const QJsonObject& object : objectsOf(result->out))
            expectListed(object, QStringLiteral("result"));

    const Finished usage = run({"read", "--no-such-option", "--json"});
    EXPECT_EQ(usage.status, 2);
    for (const QJsonObject& object : objectsOf(usage.out))
        expectListed(object, QStringLiteral("usage"));

    for (const QJsonObject& object : objectsOf(run({"ports", "--json"}).out))
        expectListed(object, QStringLiteral("port"));

    QFile traced(trace);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    for (const QJsonObject& object : objectsOf(traced.readAll()))
        expectListed(object, QStringLiteral("trace"));

    const Finished station = run({"station", device.portPath(), "--address-from", "20", "--rate",
                                  "19200", "--count", "1", "--json"});
    EXPECT_EQ(station.status, 0) << station.err.toStdString();
    QSet<QString> events;
    for (const QJsonObject& object : objectsOf(station.out)) {
        expectListed(object, QStringLiteral("event"));
        events.insert(object.value("event").toString());
    }
    // Compared as a set: order and repeats do not matter, but a missing or an additional event
    // name fails. The parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(events, (QSet<QString>{"waiting", "answered", "device", "end"}));

    // The fields every such run has: named in the page, and printed.
    for (const char* field :
         {"port", "reported", "wanted", "confirmed", "error", "kind", "bytesIn", "reports"})
        EXPECT_TRUE(seen["result"].contains(QLatin1String(field))) << field;
    for (const char* field : {"t", "time", "port", "dir", "bytes"})
        EXPECT_TRUE(seen["trace"].contains(QLatin1String(field))) << field;
    // The set gathers these over the events of the one station run; no single event has to carry
    // them all.
    for (const char* field : {"event", "time", "port", "for", "reported", "device", "old", "wanted",
                              "confirmed", "seconds", "reason", "set", "failed", "lastAddress"})
        EXPECT_TRUE(seen["event"].contains(QLatin1String(field))) << field;
}

} // namespace
} // namespace brenhollow
