#include "companion_run.h"
#include "row_name.h"
#include "serial_server.h"
#include "simulated_device.h"
#include "telnet_stream.h"
#include "test_programs.h"
#include "wait.h"
#include "wire_trace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::Companion;
using test::Finished;
using test::SerialServer;
using test::waitFor;
using Accepter = SerialServer::Accepter;

// What the device heard, byte for byte: nothing but what the companion was asked to send.
struct Heard
{
    explicit Heard(SimulatedDevice& device)
    {
        QObject::connect(
            &device, &SimulatedDevice::exchanged, &device,
            [this](const QByteArray& received, const QByteArray&) { bytes += received; });
    }
    QByteArray bytes;
};

SerialServer::Options accepting(Accepter accepter, const QString& banner = {},
                                bool kickOldUser = false)
{
    SerialServer::Options options;
    options.accepter = accepter;
    options.banner = banner;
    options.kickOldUser = kickOldUser;
    return options;
}

QJsonObject jsonOf(const Finished& result)
{
    return QJsonDocument::fromJson(result.out).object();
}

// Kinds of server no one here wrote, each set up as its users set it up, and the mistakes
// users make in naming their ports.
class ServerKinds : public Companion
{
public:
    void SetUp() override
    {
        if (!SerialServer::installed())
            GTEST_SKIP() << "ser2net is not installed (./dev test installs it)";
    }

    QString serve(const SerialServer::Options& options)
    {
        const QString port = server.add(device.portPath(), options);
        EXPECT_TRUE(server.start());
        return port;
    }

    // Reads what a running companion has said so far into @p said until @p done holds.
    bool readUntil(QProcess& process, QByteArray& said, const char* text,
                   std::chrono::milliseconds limit = 15s)
    {
        return waitFor(
            [&] {
                said += process.readAllStandardOutput();
                return said.contains(text);
            },
            limit);
    }

    SerialServer server;

protected:
};

// A raw port passes the device's bytes as they are, telnet's included, and answers none.
struct RawCase
{
    const char* name;
    QByteArray answer;
    int status;
    const char* says;
};

class RawPorts : public ServerKinds, public testing::WithParamInterface<RawCase>
{
};

TEST_P(RawPorts, CarryTheDevicesBytesUntouched)
{
    const RawCase& row = GetParam();
    device.setAnswer(row.answer);
    Heard heard(device);
    const QString port = serve(accepting(Accepter::Raw));
    // One ask: what the verdict counts is one answer's bytes.
    const Finished result = run({"read", port, "--timeout", "0.8", "--trace"});
    EXPECT_EQ(result.status, row.status) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE((result.out + result.err).contains(row.says))
        << result.out.toStdString() << result.err.toStdString();
    // The trace shows the device's bytes as they came.
    EXPECT_TRUE(result.err.contains(" in  \\xff")) << result.err.toStdString();
    EXPECT_FALSE(heard.bytes.isEmpty());
    EXPECT_EQ(heard.bytes.count('^'), heard.bytes.size())
        << "the device's line heard " << heard.bytes.toHex().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RawPorts,
    testing::Values(
        // A turnaround glitch before the report, as RS-485 gives one.
        RawCase{"ff_before_a_report", QByteArray("\xff@005}004"), 0, ": address 5, rate 9600bps"},
        RawCase{"telnet_commands_and_cr_nul", QByteArray("\xff\xfa\xff\xf0\r\0", 6), 3,
                "6 bytes came back but no report"},
        RawCase{"a_negotiation", QByteArray("\xff\xfb\x2c"), 3, "3 bytes came back but no report"}),
    test::RowName{});

// rfc2217:// sends nothing until the server shows it speaks telnet, and a server that does not,
// or speaks telnet without a serial port behind it, is named at once, the time limit far off.
struct ProofCase
{
    const char* name;
    std::function<QString(ServerKinds&, SerialServer&, QTcpServer&)> port;
    const char* says;
    qint64 withinMs;
    bool serverSpeaks = true;
};

// A server of the test's own that sends @p greeting to each client and never anything more.
void greetWith(QTcpServer& fake, QByteArray greeting)
{
    QObject::connect(&fake, &QTcpServer::newConnection, &fake, [&fake, greeting] {
        while (QTcpSocket* socket = fake.nextPendingConnection())
            socket->write(greeting);
    });
}

class TelnetPorts : public ServerKinds, public testing::WithParamInterface<ProofCase>
{
};

TEST_P(TelnetPorts, ProveThemselvesBeforeAnythingIsSent)
{
    const ProofCase& row = GetParam();
    device.setSilent(true);
    Heard heard(device);
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    const QString port = row.port(*this, server, fake);
    QElapsedTimer took;
    took.start();
    const Finished result = run({"read", port, "--timeout", "20", "--json", "--trace"});
    EXPECT_LT(took.elapsed(), row.withinMs);
    EXPECT_EQ(result.status, 1) << result.out.toStdString();
    EXPECT_EQ(jsonOf(result).value("kind").toString(), "failed") << result.out.toStdString();
    EXPECT_TRUE(jsonOf(result).value("error").toString().contains(row.says))
        << result.out.toStdString();
    EXPECT_TRUE(heard.bytes.isEmpty()) << heard.bytes.toHex().toStdString();
    // A negotiation that fails leaves a trace of what the server said.
    if (row.serverSpeaks) {
        EXPECT_TRUE(result.err.contains(R"("dir":"in","ctl")") ||
                    result.err.contains(R"("dir":"in","server")"))
            << result.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TelnetPorts,
    testing::Values(
        ProofCase{"a_raw_port",
                  [](ServerKinds& kinds, SerialServer&, QTcpServer&) {
                      QString raw = kinds.serve(accepting(Accepter::Raw));
                      return raw.replace(QStringLiteral("tcp://"), QStringLiteral("rfc2217://"));
                  },
                  "does not speak telnet: for a raw TCP port name it tcp://", 4000, false},
        ProofCase{"a_raw_port_with_a_banner",
                  [](ServerKinds& kinds, SerialServer&, QTcpServer&) {
                      QString raw = kinds.serve(accepting(Accepter::Raw, "Welcome\\r\\n"));
                      return raw.replace(QStringLiteral("tcp://"), QStringLiteral("rfc2217://"));
                  },
                  "does not speak telnet: for a raw TCP port name it tcp:// (it sent \"Welcome\")",
                  1500},
        ProofCase{"telnet_without_rfc2217",
                  [](ServerKinds& kinds, SerialServer&, QTcpServer&) {
                      return kinds.serve(accepting(Accepter::TelnetOnly));
                  },
                  "not RFC 2217's COM-PORT-OPTION", 1500},
        ProofCase{"a_login_prompt",
                  [](ServerKinds&, SerialServer&, QTcpServer& fake) {
                      greetWith(fake, QByteArray("\xff\xfb\x01\xff\xfb\x03\r\nhost login: "));
                      return QStringLiteral("rfc2217://127.0.0.1:%1").arg(fake.serverPort());
                  },
                  "asks for a login", 1500},
        ProofCase{"wont_com_port",
                  [](ServerKinds&, SerialServer&, QTcpServer& fake) {
                      greetWith(fake, QByteArray("\xff\xfc\x2c"));
                      return QStringLiteral("rfc2217://127.0.0.1:%1").arg(fake.serverPort());
                  },
                  "not RFC 2217's COM-PORT-OPTION", 1500}),
    test::RowName{});

// What a server says at connect is the server's: a silent device behind a banner is silent,
// and the trace shows the banner as the server's.
struct BannerCase
{
    const char* name;
    Accepter accepter;
    bool silent;
    int status;
    const char* says;
};

class Banners : public ServerKinds, public testing::WithParamInterface<BannerCase>
{
};

TEST_P(Banners, AreTheServersNotTheDevices)
{
    const BannerCase& row = GetParam();
    device.setSilent(row.silent);
    const QString port = serve(accepting(row.accepter, "Bench 4 port 1\\r\\n"));
    const Finished result = run({"read", port, "--timeout", "1.5", "--json", "--trace"});
    EXPECT_EQ(result.status, row.status) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(row.says)) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(R"("dir":"in","server":"Bench 4 port 1\\x0d\\x0a")"))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Banners,
    testing::Values(BannerCase{"raw_silent", Accepter::Raw, true, 3, "\"kind\":\"silent\""},
                    BannerCase{"rfc2217_silent", Accepter::Rfc2217, true, 3, "\"kind\":\"silent\""},
                    BannerCase{"raw_answering", Accepter::Raw, false, 0, "\"address\":5"},
                    BannerCase{"rfc2217_answering", Accepter::Rfc2217, false, 0, "\"address\":5"}),
    test::RowName{});

// A telnet port named tcp:// sends nothing of telnet; a device that does not answer through it
// gets the hint to name it rfc2217://.
TEST_F(ServerKinds, ATelnetPortNamedRawGetsAHint)
{
    device.setSilent(true);
    Heard heard(device);
    QString port = serve(accepting(Accepter::Rfc2217));
    port.replace(QStringLiteral("rfc2217://"), QStringLiteral("tcp://"));
    const Finished result = run({"read", port, "--timeout", "1.5", "--json"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(jsonOf(result).value("kind").toString(), "silent") << result.out.toStdString();
    EXPECT_TRUE(jsonOf(result).value("error").toString().contains(
        "the server speaks telnet: for an RFC 2217 port name it rfc2217://"))
        << result.out.toStdString();
    EXPECT_EQ(heard.bytes.count('^'), heard.bytes.size()) << heard.bytes.toHex().toStdString();
}

// The trace tells the negotiation in words, marked apart from the device's bytes.
TEST_F(ServerKinds, TheNegotiationIsInTheTrace)
{
    const QString port = serve(accepting(Accepter::Rfc2217));
    const Finished text = run({"read", port, "--trace"});
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    for (const char* line :
         {" ctl out WILL COM-PORT-OPTION", " ctl in  DO COM-PORT-OPTION",
          " ctl out SET-BAUDRATE 19200", " ctl in  SET-BAUDRATE 19200",
          " ctl out SET-CONTROL NO-FLOW-CONTROL", " ctl in  SET-CONTROL NO-FLOW-CONTROL"})
        EXPECT_TRUE(text.err.contains(line)) << line << "\n" << text.err.toStdString();
    // Before the first byte for the device.
    EXPECT_LT(text.err.indexOf(" ctl in  SET-BAUDRATE"), text.err.indexOf(" out ^"));
    const Finished json = run({"read", port, "--trace", "--json"});
    EXPECT_TRUE(json.err.contains(R"("dir":"out","ctl":"WILL COM-PORT-OPTION")"))
        << json.err.toStdString();
}

// A server whose device is not there has a port that is not there: at once without --wait,
// waited for with it, and by a station as it waits for a local port.
TEST_F(ServerKinds, AMissingDeviceIsAPortNotThereYet)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("adapter"));
    SerialServer::Options options;
    const QString port = server.add(link, options);
    ASSERT_TRUE(server.start());
    const Finished now = run({"read", port, "--json"});
    EXPECT_EQ(now.status, 1);
    EXPECT_EQ(jsonOf(now).value("kind").toString(), "missing") << now.out.toStdString();
    EXPECT_TRUE(jsonOf(now).value("error").toString().contains("Device open failure"))
        << now.out.toStdString();

    // One at a time: the server lets one client in.
    auto reading = startCompanion({"read", port, "--wait", "--timeout", "15"});
    QThread::msleep(2500);
    EXPECT_EQ(reading->state(), QProcess::Running) << "it waits";
    ASSERT_TRUE(QFile::link(device.portPath(), link)); // the adapter is plugged in
    const Finished read = finish(*reading);
    EXPECT_EQ(read.status, 0) << read.err.toStdString();

    ASSERT_TRUE(QFile::remove(link)); // and out again
    auto station = startCompanion(
        {"station", port, "--address-from", "60", "--rate", "19200", "--count", "1", "--json"});
    QThread::msleep(2500);
    EXPECT_EQ(station->state(), QProcess::Running) << "it waits";
    ASSERT_TRUE(QFile::link(device.portPath(), link));
    const Finished set = finish(*station);
    EXPECT_EQ(set.status, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains(R"("why":"the server's device is not there)"))
        << set.out.toStdString();
    EXPECT_EQ(device.address(), 60);
}

// A new client takes the port from a station (the server lets the newest in): the station
// lets it have the port a while, takes it back, and neither calls its device gone nor set
// already; two such stations take it from each other only a few times a minute.
TEST_F(ServerKinds, AKickIsNotAnUnplug)
{
    const QString port = serve(accepting(Accepter::Rfc2217, {}, true));
    auto station =
        startCompanion({"station", port, "--address-from", "40", "--rate", "19200", "--json"});
    QByteArray said;
    ASSERT_TRUE(readUntil(*station, said, "\"confirmed\":true"));
    QElapsedTimer kicked;
    kicked.start();
    const Finished read = run({"read", port});
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.contains(": address 40, rate 19200bps")) << read.out.toStdString();
    ASSERT_TRUE(readUntil(*station, said, "another client took the port"));
    QByteArray notices;
    ASSERT_TRUE(waitFor(
        [&] {
            notices += station->readAllStandardError();
            return notices.contains("this station has it back");
        },
        15s));
    EXPECT_GE(kicked.elapsed(), 4000) << "taken back at once";
    // Asked again as the device it had: nothing more to say of it.
    QThread::msleep(1500);
    station->terminate();
    const Finished end = finish(*station);
    said += end.out;
    EXPECT_FALSE(said.contains("\"event\":\"gone\"")) << said.toStdString();
    EXPECT_FALSE(said.contains("\"event\":\"alreadySet\"")) << said.toStdString();
    EXPECT_TRUE(said.contains("\"retryIn\":5")) << said.toStdString();
    // And a script hears of it too.
    EXPECT_TRUE(said.contains("\"event\":\"portBack\"")) << said.toStdString();
}

TEST_F(ServerKinds, TwoStationsOnAKickingPortDoNotFight)
{
    device.setSilent(true);
    const QString port = serve(accepting(Accepter::Rfc2217, {}, true));
    const QStringList arguments{"station", port,    "--address-from", "40",
                                "--rate",  "19200", "--json"};
    auto first = startCompanion(arguments);
    QByteArray firstSaid;
    ASSERT_TRUE(readUntil(*first, firstSaid, "\"for\":\"device\""));
    auto second = startCompanion(arguments);
    QByteArray secondSaid;
    (void)waitFor(
        [&] {
            firstSaid += first->readAllStandardOutput();
            secondSaid += second->readAllStandardOutput();
            return false;
        },
        16s);
    first->terminate();
    second->terminate();
    firstSaid += finish(*first).out;
    secondSaid += finish(*second).out;
    // Taken at 0 s, back at 5, at 10 and at 20: the waits double.
    const auto kicks = firstSaid.count("took the port") + secondSaid.count("took the port");
    EXPECT_GE(kicks, 2) << firstSaid.toStdString() << secondSaid.toStdString();
    EXPECT_LE(kicks, 4) << firstSaid.toStdString() << secondSaid.toStdString();
}

// A server of the test's own that speaks RFC 2217 as far as setting the line, then holds the
// client back (FLOWCONTROL-SUSPEND) and, after @p resumeAfter if any, lets it go; it answers
// each ask with a report, and notes when the first ask came.
class SuspendingServer : public QObject
{
public:
    // With @p atFirstAsk, the line is set as asked, and the hold comes with the first answer.
    explicit SuspendingServer(std::optional<std::chrono::milliseconds> resumeAfter,
                              bool atFirstAsk = false)
        : m_resumeAfter(resumeAfter), m_atFirstAsk(atFirstAsk)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { take(); });
    }

    QString port() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    bool resumed() const { return m_resumed; }
    bool askedWhileHeld() const { return m_askedWhileHeld; }
    bool frameReceived() const { return m_frameReceived; }

private:
    void take()
    {
        m_socket = m_server.nextPendingConnection();
        m_socket->write(telnet::negotiation(telnet::kDo, telnet::kComPortOption));
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = m_socket->readAll();
            m_decoder.feed(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        });
    }

    void onSub(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        // Held before the line is set: the client knows of it before it may send.
        if (!m_atFirstAsk)
            suspend();
        // Each setting answered as asked.
        QByteArray answer("\xff\xfa\x2c");
        answer += static_cast<char>(static_cast<std::uint8_t>(bytes[0]) + telnet::kServerAnswer);
        answer += QByteArray(bytes.data() + 1, static_cast<qsizetype>(bytes.size() - 1));
        answer += "\xff\xf0";
        m_socket->write(answer);
    }

    void suspend()
    {
        if (m_suspended)
            return;
        m_suspended = true;
        m_socket->write("\xff\xfa\x2c\x6c\xff\xf0"); // FLOWCONTROL-SUSPEND
        if (m_resumeAfter)
            QTimer::singleShot(*m_resumeAfter, this, [this] {
                m_resumed = true;
                m_socket->write("\xff\xfa\x2c\x6d\xff\xf0"); // FLOWCONTROL-RESUME
            });
    }

    void onData(std::string_view data)
    {
        if (m_suspended && !m_resumed)
            m_askedWhileHeld = true;
        for (const char byte : data) {
            if (byte == '@')
                m_frameReceived = true;
            if (byte != '^')
                continue;
            if (m_atFirstAsk)
                suspend();
            m_socket->write("@005}004");
        }
    }

    std::optional<std::chrono::milliseconds> m_resumeAfter;
    bool m_atFirstAsk = false;
    bool m_frameReceived = false;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    bool m_suspended = false;
    bool m_resumed = false;
    bool m_askedWhileHeld = false;
    telnet::Decoder m_decoder{{[this](std::string_view data) { onData(data); },
                               [](std::uint8_t, std::uint8_t) {},
                               [this](std::uint8_t, std::string_view bytes) { onSub(bytes); }}};
};

TEST_F(ServerKinds, FlowControlSuspendHoldsWhatIsSent)
{
    SuspendingServer resuming(600ms);
    const Finished read = run({"read", resuming.port(), "--timeout", "5", "--trace"});
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_TRUE(resuming.resumed());
    EXPECT_FALSE(resuming.askedWhileHeld());
    EXPECT_TRUE(read.err.contains(" ctl in  FLOWCONTROL-SUSPEND")) << read.err.toStdString();

    SuspendingServer holding(std::nullopt);
    const Finished held = run({"read", holding.port(), "--timeout", "1.5", "--json"});
    EXPECT_EQ(held.status, 1);
    EXPECT_FALSE(holding.askedWhileHeld());
    EXPECT_TRUE(jsonOf(held).value("error").toString().contains(
        "it asked to wait (FLOWCONTROL-SUSPEND) and has not let it go within 1.5 s"))
        << held.out.toStdString();
}

// A station's frame held back until its time is up is dropped: the server letting go later
// must not hand it to whatever device is there then.
TEST_F(ServerKinds, AFrameHeldPastItsTimeIsNeverSent)
{
    SuspendingServer late(3500ms, true);
    auto station = startCompanion({"station", late.port(), "--address-from", "40", "--rate",
                                   "19200", "--timeout", "1.5", "--json"});
    QByteArray said;
    ASSERT_TRUE(readUntil(*station, said, "\"confirmed\":false"));
    EXPECT_TRUE(said.contains("FLOWCONTROL-SUSPEND")) << said.toStdString();
    ASSERT_TRUE(waitFor([&] { return late.resumed(); }, 10s));
    (void)waitFor([] { return false; }, 1500ms); // what it held would be out by now
    station->terminate();
    const Finished end = finish(*station);
    EXPECT_FALSE(late.frameReceived()) << said.toStdString() << end.err.toStdString();
}

// An RFC 2217 server made with python3-serial's PortManager.
class PortManagerServer : public Companion
{
protected:
    void SetUp() override
    {
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {"-c", "import serial.rfc2217"}) != 0)
            GTEST_SKIP() << "python3-serial is not installed (./dev test installs it)";
        const QString portFile = m_dir.filePath(QStringLiteral("port"));
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(RFC2217_SERVER), device.portPath(), portFile});
        ASSERT_TRUE(waitFor([&] { return QFile::exists(portFile); }, 15s));
        QFile file(portFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        m_port = QStringLiteral("rfc2217://127.0.0.1:") + QString::fromLatin1(file.readAll());
    }

    void TearDown() override
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_port;
};

TEST_F(PortManagerServer, ReadsWritesAndRunsAStation)
{
    const Finished read = run({"read", m_port});
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.contains(": address 5, rate 9600bps")) << read.out.toStdString();
    EXPECT_EQ(device.line().bitRate, 19200);
    const Finished write = run({"write", m_port, "--address", "9", "--rate", "2400"});
    EXPECT_EQ(write.status, 0) << write.err.toStdString();
    EXPECT_TRUE(write.out.contains("confirmed")) << write.out.toStdString();
    const Finished station = run(
        {"station", m_port, "--address-from", "70", "--rate", "19200", "--count", "1", "--json"});
    EXPECT_EQ(station.status, 0) << station.err.toStdString();
    EXPECT_EQ(device.address(), 70);
}

} // namespace
} // namespace brenhollow
