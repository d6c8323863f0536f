#include "made_up_machine.h"
#include "report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using test::MadeUpMachine;

// What a USB device says of itself is data: it adds no line, no field and no terminal control
// to the companion's listing.
TEST_F(MadeUpMachine, ListingKeepsWhatADeviceSaysOfItselfInItsField)
{
    hostileDevices();
    const QList<SerialPortEntry> entries = systemSerialPorts(folders);
    const QByteArray listing = cli::portsListing(entries, false);
    const QList<QByteArray> lines = listing.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << listing.toStdString();
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.count('\t'), 6) << line.toStdString();
    EXPECT_FALSE(listing.contains('\x1b')) << "a terminal control reached the listing";
    // A direction override would turn the rest of the line around on the screen.
    EXPECT_FALSE(listing.contains("\xe2\x80\xae")) << "U+202E reached the listing";
    EXPECT_TRUE(listing.contains("\\u202ekcab")) << listing.toStdString();
    EXPECT_TRUE(lines[0].contains("X\\x0attyFAKE\\x09/dev/fake")) << lines[0].toStdString();
    // The JSON form keeps the device's words, escaped as JSON escapes them.
    const QJsonObject first =
        QJsonDocument::fromJson(cli::portsListing(entries, true).split('\n').front()).object();
    EXPECT_EQ(first.value("description").toString(),
              QStringLiteral("X\nttyFAKE\t/dev/fake\t-\t-\t-\t-\t-"));

    // For a person at a terminal, a heading over columns that line up: each field starts
    // where its heading does, however long the fields above and below; JSON has none.
    const QList<QByteArray> headed = cli::portsListing(entries, false, true).trimmed().split('\n');
    ASSERT_EQ(headed.size(), 3);
    EXPECT_TRUE(headed.front().startsWith("PORT ")) << headed.front().toStdString();
    EXPECT_FALSE(headed.front().contains('\t'));
    const qsizetype pathColumn = headed.front().indexOf("PATH");
    const qsizetype byIdColumn = headed.front().indexOf("BY-ID");
    for (const QByteArray& line : headed.mid(1)) {
        EXPECT_EQ(line.at(pathColumn - 1), ' ') << line.toStdString();
        EXPECT_NE(line.at(pathColumn), ' ') << line.toStdString();
        EXPECT_EQ(line.mid(byIdColumn - 2, 2), "  ") << line.toStdString();
        EXPECT_FALSE(line.contains('\t'));
    }
    EXPECT_EQ(cli::portsListing(entries, true, true), cli::portsListing(entries, true));
}

// What the system does not know: "-" to be seen in the lines, "" in JSON, where a device that
// calls itself "-" stays told apart.
TEST(ListingOutput, UnknownFieldsInBothForms)
{
    SerialPortEntry known(QStringLiteral("ttyS0"), {});
    known.path = QStringLiteral("/dev/ttyS0");
    SerialPortEntry dashed = known;
    dashed.serialNumber = QStringLiteral("-");
    EXPECT_EQ(cli::portsListing({known}, false), "ttyS0\t/dev/ttyS0\t-\t-\t-\t-\t-\n");
    const QJsonObject object = QJsonDocument::fromJson(cli::portsListing({known}, true)).object();
    EXPECT_EQ(object.value("serialNumber").toString(), "");
    EXPECT_TRUE(object.value("serialNumber").isString());
    EXPECT_EQ(QJsonDocument::fromJson(cli::portsListing({dashed}, true))
                  .object()
                  .value("serialNumber")
                  .toString(),
              "-");
}

} // namespace
} // namespace brenhollow
