#include "row_name.h"
#include "wire_trace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace brenhollow {
namespace {

using namespace std::string_view_literals;

// What a chunk looks like in a trace: every byte seen, and one chunk one line.
struct ChunkCase
{
    const char* name;
    std::string_view bytes;
    const char* port;
    TraceDirection direction;
    const char* text;
    const char* json;
};

class TraceLines : public testing::TestWithParam<ChunkCase>
{
};

TEST_P(TraceLines, ShowEveryByteOnOneLine)
{
    const ChunkCase& row = GetParam();
    const QByteArray text =
        traceLine(12, {}, QString::fromUtf8(row.port), row.direction, row.bytes, false);
    EXPECT_EQ(text.toStdString(), row.text);
    EXPECT_FALSE(text.contains('\n'));
    const QByteArray json =
        traceLine(12, {}, QString::fromUtf8(row.port), row.direction, row.bytes, true);
    EXPECT_EQ(json.toStdString(), row.json);
    // Whatever the bytes, the JSON is valid and gives the port back as it is.
    QJsonParseError error{};
    const auto object = QJsonDocument::fromJson(json, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_EQ(object.value("port").toString(), QString::fromUtf8(row.port));
    EXPECT_EQ(object.value("bytes").toString().toUtf8(), tracedBytes(row.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, TraceLines,
    testing::Values(
        ChunkCase{"ask", "^", "ttyUSB0", TraceDirection::Out, "    12 ttyUSB0 out ^",
                  R"({"t":12,"port":"ttyUSB0","dir":"out","bytes":"^"})"},
        ChunkCase{"report", "@005}004", "/dev/pts/3", TraceDirection::In,
                  "    12 /dev/pts/3 in  @005}004",
                  R"({"t":12,"port":"/dev/pts/3","dir":"in","bytes":"@005}004"})"},
        ChunkCase{"nul_and_ff", "\0\xff@"sv, "p", TraceDirection::In, R"(    12 p in  \x00\xff@)",
                  R"({"t":12,"port":"p","dir":"in","bytes":"\\x00\\xff@"})"},
        ChunkCase{"cr_lf", "}004\r\n", "p", TraceDirection::In, R"(    12 p in  }004\x0d\x0a)",
                  R"({"t":12,"port":"p","dir":"in","bytes":"}004\\x0d\\x0a"})"},
        // A report cut across chunks stays cut: what the line delivered, as it did.
        ChunkCase{"report_cut", "@00", "p", TraceDirection::In, "    12 p in  @00",
                  R"({"t":12,"port":"p","dir":"in","bytes":"@00"})"},
        ChunkCase{"backslash_and_quote", "\\\"", "p", TraceDirection::In, R"(    12 p in  \x5c")",
                  R"({"t":12,"port":"p","dir":"in","bytes":"\\x5c\""})"},
        ChunkCase{"high_bytes", "\x80\xc3\xa9", "p", TraceDirection::In,
                  R"(    12 p in  \x80\xc3\xa9)",
                  R"({"t":12,"port":"p","dir":"in","bytes":"\\x80\\xc3\\xa9"})"},
        // A port's name is data: it breaks no line and sends no terminal control.
        ChunkCase{"name_with_controls", "^", "a\nb\x1b[2J", TraceDirection::Out,
                  R"(    12 a\x0ab\x1b[2J out ^)",
                  R"({"t":12,"port":"a\nb\u001b[2J","dir":"out","bytes":"^"})"},
        // One field whatever the name: a line splits at its spaces.
        ChunkCase{
            "name_with_spaces", "^", "/dev/serial/by-id/usb-My Adapter\\1", TraceDirection::Out,
            R"(    12 /dev/serial/by-id/usb-My\x20Adapter\x5c1 out ^)",
            R"({"t":12,"port":"/dev/serial/by-id/usb-My Adapter\\1","dir":"out","bytes":"^"})"}),
    test::RowName{});

// The wall clock in UTC as the station's events and journals have it; JSON keeps "t" a number
// of its own beside it.
TEST(TraceLines, TellTheWallClockInUtc)
{
    EXPECT_EQ(traceLine(12, "2026-12-17T10:21:10.123Z", "p", TraceDirection::Out, "^", false),
              "2026-12-17T10:21:10.123Z p out ^");
    EXPECT_EQ(traceLine(12, "2026-12-17T10:21:10.123Z", "p", TraceDirection::Out, "^", true),
              R"({"t":12,"time":"2026-12-17T10:21:10.123Z","port":"p","dir":"out","bytes":"^"})");
}

// What the port says to a server, and what the server itself says, is marked apart from the
// device's bytes: a script that reads those takes "in"/"out" lines, or "bytes" fields, alone.
TEST(TraceLines, MarkTheServersPartApart)
{
    EXPECT_EQ(traceLine(12, {}, "p", TraceDirection::Out, "WILL COM-PORT-OPTION", false,
                        TraceKind::Control),
              "    12 p ctl out WILL COM-PORT-OPTION");
    EXPECT_EQ(
        traceLine(12, {}, "p", TraceDirection::In, "SET-BAUDRATE 19200", true, TraceKind::Control),
        R"({"t":12,"port":"p","dir":"in","ctl":"SET-BAUDRATE 19200"})");
    EXPECT_EQ(traceLine(12, {}, "p", TraceDirection::In, "Hi\r\n\xff", false, TraceKind::Server),
              R"(    12 p srv in  Hi\x0d\x0a\xff)");
    EXPECT_EQ(traceLine(12, {}, "p", TraceDirection::In, "Hi\r\n", true, TraceKind::Server),
              R"({"t":12,"port":"p","dir":"in","server":"Hi\\x0d\\x0a"})");
}

// The trace's output stops taking lines (a full pipe nobody reads): recording never waits for
// it, what does not fit is dropped and counted, and all the rest comes out in order.
TEST(WireTraceOutput, AStuckOutputHoldsUpNoRecordAndDropsWhatDoesNotFit)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // Full before the trace starts.
    ASSERT_EQ(::fcntl(pipe[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(pipe[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(pipe[1], F_SETFL, 0), 0);

    auto output = std::make_unique<QFile>();
    ASSERT_TRUE(output->open(pipe[1], QIODevice::WriteOnly | QIODevice::Unbuffered));
    constexpr std::size_t kRoom = 1000;
    WireTrace trace(std::move(output), TraceClock::SinceStart, false, kRoom);
    int recorded = 0;
    for (; recorded < 2000; ++recorded)
        trace.record(QStringLiteral("p") + QString::number(recorded), TraceDirection::In, "^");

    QByteArray drained;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            drained.append(buffer, got);
    });
    trace.finish();
    ::close(pipe[1]);
    reader.join();
    ::close(pipe[0]);
    EXPECT_TRUE(trace.failure().isEmpty());

    // Every line recorded is out, in order, or counted where it was left out.
    const QList<QByteArray> lines = drained.mid(drained.indexOf("    ")).trimmed().split('\n');
    const QRegularExpression dropped(
        QStringLiteral("^trace: ([0-9]+) lines dropped: the trace's output did not keep up$"));
    int next = 0;
    int notes = 0;
    for (const QByteArray& line : lines) {
        if (const auto note = dropped.match(QString::fromUtf8(line)); note.hasMatch()) {
            next += note.captured(1).toInt();
            ++notes;
            continue;
        }
        ASSERT_TRUE(line.endsWith(" p" + QByteArray::number(next) + " in  ^"))
            << line.toStdString() << ", where p" << next << " was due";
        ++next;
    }
    EXPECT_EQ(next, recorded);
    EXPECT_GE(notes, 1);
    EXPECT_LT(lines.size(), recorded) << "nothing was dropped";
}

} // namespace
} // namespace brenhollow
