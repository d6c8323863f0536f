#include "companion_run.h"
#include "late_line.h"
#include "row_name.h"
#include "serial_server.h"
#include "simulated_device.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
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

// The companion against devices behind the real ser2net, started by the test on the loopback.
class OverTheNetwork : public Companion
{
protected:
    void SetUp() override
    {
        if (!SerialServer::installed())
            GTEST_SKIP() << "ser2net is not installed (./dev test installs it)";
    }

    SerialServer server;
};

struct ServerCase
{
    const char* name;
    bool rfc2217;
    std::function<void(SimulatedDevice&)> device;
    QStringList arguments; // PORT stands for the server's port
    int status;
    const char* says;
};

class ThroughTheServer : public OverTheNetwork, public testing::WithParamInterface<ServerCase>
{
};

TEST_P(ThroughTheServer, AsOnALocalPort)
{
    const ServerCase& row = GetParam();
    if (row.device)
        row.device(device);
    const QString port = server.add(device.portPath(), row.rfc2217);
    ASSERT_TRUE(server.start());
    QStringList arguments = row.arguments;
    arguments.replaceInStrings(QStringLiteral("PORT"), port);
    const Finished result = run(arguments);
    EXPECT_EQ(result.status, row.status) << result.err.toStdString();
    EXPECT_TRUE((result.out + result.err).contains(row.says))
        << (result.out + result.err).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThroughTheServer,
    testing::Values(
        ServerCase{"read", true, {}, {"read", "PORT"}, 0, ": address 5, rate 9600bps"},
        ServerCase{"read_raw", false, {}, {"read", "PORT"}, 0, ": address 5, rate 9600bps"},
        ServerCase{"write_confirmed",
                   true,
                   {},
                   {"write", "PORT", "--address", "7", "--rate", "4800"},
                   0,
                   ": address 7, rate 4800bps, confirmed"},
        ServerCase{"write_raw",
                   false,
                   {},
                   {"write", "PORT", "--address", "8", "--rate", "38400"},
                   0,
                   ": address 8, rate 38400bps, confirmed"},
        ServerCase{
            "refused",
            true,
            [](SimulatedDevice& d) { d.setRefusing(true); },
            {"write", "PORT", "--address", "7", "--rate", "4800", "--timeout", "2", "--json"},
            3,
            "\"kind\":\"refused\""},
        ServerCase{"silent",
                   true,
                   [](SimulatedDevice& d) { d.setSilent(true); },
                   {"read", "PORT", "--timeout", "1", "--json"},
                   3,
                   "\"kind\":\"silent\""},
        ServerCase{"echoing_line",
                   true,
                   [](SimulatedDevice& d) { d.setEcho(true); },
                   {"write", "PORT", "--address", "9", "--rate", "1200"},
                   0,
                   ": address 9, rate 1200bps, confirmed"},
        ServerCase{"loopback_plug",
                   true,
                   [](SimulatedDevice& d) {
                       d.setEcho(true);
                       d.setSilent(true);
                   },
                   {"read", "PORT", "--timeout", "1", "--json"},
                   3,
                   "\"kind\":\"echo\""},
        // A device's 0xFF crosses telnet doubled and arrives single, as noise around a report.
        ServerCase{"ff_in_the_devices_output",
                   true,
                   [](SimulatedDevice& d) { d.setAnswer("\xff\xff@005}004\xff"); },
                   {"read", "PORT", "--trace"},
                   0,
                   " in  \\xff\\xff@005}004\\xff"}),
    test::RowName{});

// RFC 2217 sets the line behind the server as the device speaks, whatever the server's own
// configuration says (9600 here); a raw port keeps the server's.
TEST_F(OverTheNetwork, Rfc2217SetsTheLineBehindTheServer)
{
    SimulatedDevice raw;
    device.setSilent(true);
    raw.setSilent(true);
    const QString rfc2217 = server.add(device.portPath(), true);
    const QString plain = server.add(raw.portPath(), false);
    ASSERT_TRUE(server.start());
    const struct
    {
        QString port;
        SimulatedDevice* device;
        int rate;
    } rows[] = {{rfc2217, &device, 19200}, {plain, &raw, 9600}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port.toStdString());
        auto companion = startCompanion({"read", row.port, "--timeout", "3"});
        ASSERT_TRUE(waitFor([&] { return row.device->line().bitRate == row.rate; }, 10s))
            << row.device->line().bitRate;
        const SimulatedDevice::Line line = row.device->line();
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_FALSE(line.parity);
        EXPECT_EQ(line.stopBits, 1);
        EXPECT_FALSE(line.hardwareFlow);
        EXPECT_FALSE(line.softwareFlow);
        EXPECT_EQ(finish(*companion).status, 3);
    }
}

// A second client while the port is in use is told so, in the server's words; the first
// goes on undisturbed. With --wait the second asks again until the first lets go.
TEST_F(OverTheNetwork, APortInUseIsBusy)
{
    const QString port = server.add(device.portPath(), true);
    ASSERT_TRUE(server.start());
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost,
                        static_cast<quint16>(port.section(u':', -1).toUInt()));
    ASSERT_TRUE(first.waitForConnected(5000));
    ASSERT_TRUE(waitFor([&] { return first.bytesAvailable() > 0; }, 5s)); // its greeting
    const Finished result = run({"read", port, "--json"});
    EXPECT_EQ(result.status, 1);
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(answer.value("kind").toString(), "busy") << result.out.toStdString();
    EXPECT_TRUE(answer.value("error").toString().contains("in use")) << result.out.toStdString();
    EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState);

    auto waiting = startCompanion({"read", port, "--wait", "--timeout", "10"});
    QThread::msleep(1500);
    EXPECT_EQ(waiting->state(), QProcess::Running) << "it waits";
    first.disconnectFromHost();
    const Finished read = finish(*waiting);
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
}

// A server stopped midway ends the run with 1 and says so. A device that goes away behind the
// server is silent: the server keeps the connection, and the run ends at its limit.
struct Midway
{
    const char* name;
    std::function<void(SimulatedDevice&, SerialServer&)> end;
    int status;
    const char* kind;
    const char* says;
};

class EndedMidway : public OverTheNetwork, public testing::WithParamInterface<Midway>
{
};

TEST_P(EndedMidway, SaysWhatEnded)
{
    device.setSilent(true);
    const QString port = server.add(device.portPath(), true);
    ASSERT_TRUE(server.start());
    auto companion = startCompanion({"read", port, "--timeout", "3", "--json"});
    ASSERT_TRUE(waitFor([&] { return device.readRequests() > 0; }, 10s));
    GetParam().end(device, server);
    const Finished result = finish(*companion);
    EXPECT_EQ(result.status, GetParam().status) << result.err.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(answer.value("kind").toString(), GetParam().kind) << result.out.toStdString();
    EXPECT_TRUE(answer.value("error").toString().contains(GetParam().says))
        << result.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedMidway,
                         testing::Values(Midway{"server_stopped",
                                                [](SimulatedDevice&, SerialServer& s) { s.stop(); },
                                                1, "lost", "the server closed the connection"},
                                         Midway{"device_vanishes",
                                                [](SimulatedDevice& d, SerialServer&) {
                                                    d.hangUp(SimulatedDevice::HangUp::CloseMaster);
                                                },
                                                3, "silent", "no byte came back"}),
                         test::RowName{});

// A server whose device is not there says so, and the companion passes on its words; one
// that turns the connection away for another reason is told apart.
TEST_F(OverTheNetwork, AServerWithoutItsDeviceTurnsTheConnectionAway)
{
    QTemporaryDir dir;
    const QString port = server.add(dir.filePath("no-such-device"), true);
    ASSERT_TRUE(server.start());
    const Finished result = run({"read", port, "--json"});
    EXPECT_EQ(result.status, 1);
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(answer.value("kind").toString(), "missing") << result.out.toStdString();
    EXPECT_TRUE(answer.value("error").toString().contains(
        "the server's device is not there: \"Device open failure"))
        << result.out.toStdString();

    QTcpServer refusing;
    ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&refusing, &QTcpServer::newConnection, &refusing, [&] {
        while (QTcpSocket* socket = refusing.nextPendingConnection()) {
            socket->write("Not on this port\r\n");
            socket->disconnectFromHost();
        }
    });
    const Finished other =
        run({"read", QStringLiteral("tcp://127.0.0.1:%1").arg(refusing.serverPort()), "--json"});
    EXPECT_EQ(other.status, 1);
    const QJsonObject why = QJsonDocument::fromJson(other.out).object();
    EXPECT_EQ(why.value("kind").toString(), "failed") << other.out.toStdString();
    EXPECT_TRUE(
        why.value("error").toString().contains("turned the connection away: \"Not on this port\""))
        << other.out.toStdString();
}

// One plan over three servers, side by side.
TEST_F(OverTheNetwork, APlanOverThreeServers)
{
    SimulatedDevice second;
    SimulatedDevice third;
    SerialServer secondServer;
    SerialServer thirdServer;
    const QString ports[] = {server.add(device.portPath()), secondServer.add(second.portPath()),
                             thirdServer.add(third.portPath(), false)};
    ASSERT_TRUE(server.start() && secondServer.start() && thirdServer.start());
    QTemporaryDir dir;
    QFile plan(dir.filePath("plan.csv"));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write("port,address,rate\n");
    for (int i = 0; i < 3; ++i)
        plan.write(ports[i].toUtf8() + ',' + QByteArray::number(20 + i) + ",19200\n");
    plan.close();
    const Finished result = run({"write", "--plan", plan.fileName()});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(result.out.count("confirmed"), 3) << result.out.toStdString();
    EXPECT_EQ(device.address(), 20);
    EXPECT_EQ(second.address(), 21);
    EXPECT_EQ(third.address(), 22);
}

// Servers that cannot be reached, or never answer: a clear failure, within the limit, and a
// signal ends a wait at once.
TEST_F(OverTheNetwork, UnreachableOrSilentServersFailClearly)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString nobody = QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // Takes the connection (the system does, from its backlog) and never says a word.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const QString mutePort = QString::number(mute.serverPort());

    const struct
    {
        QStringList arguments;
        int status;
        const char* kind;
        const char* says;
    } rows[] = {
        {{"read", nobody, "--json"}, 1, "refused", "refused the connection"},
        {{"read", "rfc2217://brenhollow-no-such-host.invalid:4001", "--json"},
         1,
         "missing",
         "no such host"},
        {{"read", "rfc2217://127.0.0.1:" + mutePort, "--timeout", "1", "--json"},
         1,
         "failed",
         "does not speak telnet: for a raw TCP port name it tcp:// (it said nothing within 1 s)"},
        {{"read", "tcp://127.0.0.1:" + mutePort, "--timeout", "1", "--json"},
         3,
         "silent",
         "no byte came back"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        const Finished result = run(row.arguments);
        EXPECT_EQ(result.status, row.status) << result.err.toStdString();
        const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
        EXPECT_EQ(answer.value("kind").toString(), row.kind) << result.out.toStdString();
        EXPECT_TRUE(answer.value("error").toString().contains(row.says))
            << result.out.toStdString();
    }

    auto waiting = startCompanion({"read", "tcp://127.0.0.1:" + mutePort, "--timeout", "60"});
    // Once it is connected, and so well past setting up its signals.
    const int before = static_cast<int>(mute.findChildren<QTcpSocket*>().size());
    ASSERT_TRUE(waitFor(
        [&] {
            while (mute.hasPendingConnections())
                mute.nextPendingConnection();
            return mute.findChildren<QTcpSocket*>().size() > before;
        },
        10s));
    QThread::msleep(200);
    ::kill(static_cast<pid_t>(waiting->processId()), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(finish(*waiting, 10s).status, 128 + SIGTERM);
    EXPECT_LT(clock.elapsed(), 5000);
}

// A machine whose network is down (a namespace of the test's own, with not even its loopback
// up): the IPv6 loopback's address cannot be used, which Qt does not name. The message says what
// to look at, never "Unknown error".
TEST_F(OverTheNetwork, WithTheNetworkDownTheFailureSaysSo)
{
    const Finished result =
        run({"-rn", QStringLiteral(BRENHOLLOW_CLI), "read", "tcp://[::1]:1", "--json"}, 20s,
            QStringLiteral("unshare"));
    if (result.err.contains("unshare"))
        GTEST_SKIP() << "no network namespace of its own here: " << result.err.toStdString();
    EXPECT_EQ(result.status, 1);
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    const QString error = answer.value("error").toString();
    EXPECT_FALSE(error.contains("Unknown error")) << error.toStdString();
    EXPECT_TRUE(error.startsWith("tcp://[::1]:1: could not connect (")) << error.toStdString();
    EXPECT_TRUE(error.contains("network")) << error.toStdString();
}

// A gateway's name with an address its server does not listen on first (::1, as localhost
// often has it) and the one it listens on second: the port is reached through the second, and
// where none answers, the message names each address and why. The name is the test's own, in a
// hosts file of its own bound over the machine's in a namespace of the companion's alone.
TEST_F(OverTheNetwork, EveryAddressOfAGatewaysNameIsTried)
{
    QTcpServer gateway;
    ASSERT_TRUE(gateway.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&gateway, &QTcpServer::newConnection, &gateway, [&gateway] {
        while (QTcpSocket* client = gateway.nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] {
                if (client->readAll().contains('^'))
                    client->write("@005}002");
            });
        }
    });
    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    {
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("::1 brenhollow-gw\n127.0.0.1 brenhollow-gw\n");
    }
    const auto readThrough = [&](quint16 port) {
        return run({"-rm", "sh", "-c",
                    QStringLiteral("mount --bind \"$1\" /etc/hosts || exit 77; exec \"$2\" read "
                                   "tcp://brenhollow-gw:%1 --json")
                        .arg(port),
                    "sh", hosts, QStringLiteral(BRENHOLLOW_CLI)},
                   20s, QStringLiteral("unshare"));
    };
    const Finished reached = readThrough(gateway.serverPort());
    if (reached.status == 77 || reached.err.contains("unshare"))
        GTEST_SKIP() << "no mount namespace of its own here: " << reached.err.toStdString();
    EXPECT_EQ(reached.status, 0) << reached.out.toStdString() << reached.err.toStdString();
    EXPECT_TRUE(reached.out.contains(R"("reported":{"address":5,"rate":2400})"))
        << reached.out.toStdString();

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 nobody = closed.serverPort();
    closed.close();
    const Finished refused = readThrough(nobody);
    EXPECT_EQ(refused.status, 1);
    const QString error = QJsonDocument::fromJson(refused.out).object().value("error").toString();
    EXPECT_TRUE(error.contains(QStringLiteral("at 127.0.0.1; before it, ::1 (")))
        << error.toStdString();
}

// A relay between the companion and the server (socat, an SSH tunnel) that brings what the
// server says a little late: the greeting window sees the relay's round trip, not the
// server's.
class SlowRelay : public QObject
{
public:
    SlowRelay(quint16 target, std::chrono::milliseconds delay) : m_target(target), m_delay(delay)
    {
        EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_listener.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
                    const QByteArray bytes = upstream->readAll();
                    QTimer::singleShot(m_delay, client, [client, bytes] { client->write(bytes); });
                });
                connect(upstream, &QTcpSocket::disconnected, client, [this, client] {
                    QTimer::singleShot(m_delay + std::chrono::milliseconds{20}, client,
                                       [client] { client->disconnectFromHost(); });
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_listener.serverPort(); }

private:
    QTcpServer m_listener;
    quint16 m_target;
    std::chrono::milliseconds m_delay;
};

// --wait on a raw port whose server's device is not there yet: the server's "Device open
// failure" comes after the line was taken as open (behind a relay), and is waited out as a
// missing port is, until the device is there and answers.
TEST_F(OverTheNetwork, WaitingOutAServerWhoseDeviceIsNotThereYet)
{
    QTemporaryDir dir;
    const QString later = dir.filePath(QStringLiteral("later"));
    const QString port = server.add(later, false);
    ASSERT_TRUE(server.start());
    SlowRelay relay(static_cast<quint16>(port.section(u':', -1).toUInt()), 80ms);
    QTimer::singleShot(1500, [&] { QFile::link(device.portPath(), later); });
    const Finished result = run({"read", QStringLiteral("tcp://127.0.0.1:%1").arg(relay.port()),
                                 "--wait", "--timeout", "8", "--json"});
    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(R"("reported":{"address":5,"rate":9600})"))
        << result.out.toStdString();
}

TEST_F(OverTheNetwork, Ipv6AndNamesReachTheServer)
{
    if (!SerialServer::hasIpv6())
        GTEST_SKIP() << "no IPv6 on this machine's loopback";
    SimulatedDevice second;
    const QString v6 = server.add(device.portPath(), true, QHostAddress::LocalHostIPv6);
    const QString v4 = server.add(second.portPath(), true);
    ASSERT_TRUE(server.start());
    QString byName = v4;
    byName.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    const Finished result = run({"read", v6, byName});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("[::1]")) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("localhost")) << result.out.toStdString();
}

// A server whose line echoes, late as a network makes it: raw TCP passes the echo on as it
// came, and only a device behind it confirms.
class ThroughALateServer : public OverTheNetwork, public testing::WithParamInterface<test::LateLine>
{
};

TEST_P(ThroughALateServer, OnlyTheDeviceConfirms)
{
    test::putOnLine(device, GetParam());
    const QString port = server.add(device.portPath(), false);
    ASSERT_TRUE(server.start());
    const Finished result =
        run({"write", port, "--address", "8", "--rate", "2400", "--timeout", "3", "--json"});
    test::expectWriteOutcome(result, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Delays, ThroughALateServer, testing::ValuesIn(test::lateLines()),
                         test::lateLineName);

// A name server that takes the question and never answers, in a network and mount namespace of
// the test's own: the lookup ends with the time limit, and at a signal, not with the resolver.
struct SilentResolver
{
    const char* name;
    const char* timeout;
    int signalAfterMs; // 0: none
    int status;
    // A station: it tries the server again after the limit, as one that refuses, until stopped.
    bool station = false;
};

class BehindASilentResolver : public testing::TestWithParam<SilentResolver>
{
};

TEST_P(BehindASilentResolver, TheLookupEndsWithTheRun)
{
    const SilentResolver& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = QStringLiteral(R"(
        ip link set lo up || exit 77
        timeout 20 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1] + "/up", "w").close()
while True:
    s.recvfrom(512)
    open(sys.argv[1] + "/asked", "w").close()
' "$0" &
        while [ ! -e "$0/up" ]; do sleep 0.05; done
        printf 'nameserver 127.0.0.1
options timeout:30 attempts:3
' > "$0/resolv.conf"
        mount --bind "$0/resolv.conf" /etc/resolv.conf || exit 77
        if [ "$3" = station ]; then
          exec "$1" station tcp://device.brenhollow-test.invalid:4001 --address-from 1 \
            --rate 9600 --timeout "$2"
        fi
        exec "$1" read tcp://device.brenhollow-test.invalid:4001 --timeout "$2"
    )");
    QProcess run;
    run.start(QStringLiteral("unshare"),
              {"--net", "--mount", "sh", "-c", script, dir.path(), QStringLiteral(BRENHOLLOW_CLI),
               QLatin1String(row.timeout), row.station ? "station" : "read"});
    ASSERT_TRUE(run.waitForStarted());
    // From the moment the companion asks the name server, which never answers.
    const bool asked = waitFor(
        [&] {
            return QFile::exists(dir.filePath(QStringLiteral("asked"))) ||
                   run.state() == QProcess::NotRunning;
        },
        20s);
    if (run.state() == QProcess::NotRunning &&
        (run.exitCode() == 77 || run.readAllStandardError().contains("unshare failed")))
        GTEST_SKIP() << "no namespaces of its own here";
    ASSERT_TRUE(asked);
    QElapsedTimer took;
    took.start();
    if (row.signalAfterMs > 0) {
        QThread::msleep(static_cast<unsigned long>(row.signalAfterMs));
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    }
    ASSERT_TRUE(run.waitForFinished(30000)) << "still looking up after 30 s";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), row.status);
    // The limit counts from the start, a little before the question: within it, or within the
    // drain after the signal, with room for a loaded machine.
    EXPECT_LT(took.elapsed(), row.signalAfterMs > 0 ? row.signalAfterMs + 2500 : 4000);
}

INSTANTIATE_TEST_SUITE_P(Ends, BehindASilentResolver,
                         testing::Values(SilentResolver{"at_the_time_limit", "2", 0, 1},
                                         SilentResolver{"at_a_signal", "30", 500, 143},
                                         SilentResolver{"a_station_tries_again", "1", 4500, 143,
                                                        true}),
                         test::RowName{});

// A server that sends RFC 2217's answers before anything was asked, and then never answers what
// is: nothing it said set the line, so the line is never taken for set.
TEST_F(OverTheNetwork, AnswersNobodyAskedForSetNoLine)
{
    QTcpServer eager;
    ASSERT_TRUE(eager.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&eager, &QTcpServer::newConnection, &eager, [&] {
        while (QTcpSocket* socket = eager.nextPendingConnection()) {
            const auto answer = [](std::initializer_list<int> bytes) {
                QByteArray sub("\xff\xfa\x2c");
                for (const int byte : bytes)
                    sub += static_cast<char>(byte);
                return sub + "\xff\xf0";
            };
            socket->write(answer({101, 0, 0, 0x4b, 0}) + answer({102, 8}) + answer({103, 1}) +
                          answer({104, 1}) + answer({105, 1}));
            socket->flush();
            socket->write("\xff\xfd\x2c"); // DO COM-PORT-OPTION, only now
        }
    });
    const Finished result =
        run({"read", QStringLiteral("rfc2217://127.0.0.1:%1").arg(eager.serverPort()), "--timeout",
             "1.5", "--json"});
    EXPECT_EQ(result.status, 1) << result.out.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(answer.value("kind").toString(), "failed");
    EXPECT_TRUE(
        answer.value("error").toString().contains("did not answer RFC 2217's COM-PORT-OPTION"))
        << result.out.toStdString();
}

// A server that sets the line wrong and floods the connection with negotiation in the same
// breath: the companion says why in one message, with none of Qt's warnings of writes to the
// socket it has just closed before it.
TEST_F(OverTheNetwork, ANegotiationFloodEndsInOneMessage)
{
    QTcpServer flooding;
    ASSERT_TRUE(flooding.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&flooding, &QTcpServer::newConnection, &flooding, [&] {
        while (QTcpSocket* socket = flooding.nextPendingConnection()) {
            socket->write("\xff\xfd\x2c"); // DO COM-PORT-OPTION
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // Once the client has asked for the line.
                if (!socket->readAll().contains("\xff\xfa\x2c"))
                    return;
                // 9600 bit/s where 19200 was asked, and every option offered behind it.
                QByteArray flood = QByteArray::fromHex("fffa2c6500002580fff0");
                for (int option = 0; option < 256; ++option) {
                    if (option != 0x2c)
                        flood += QByteArray("\xff\xfd") + static_cast<char>(option);
                }
                socket->write(flood);
            });
        }
    });
    const Finished result =
        run({"read", QStringLiteral("rfc2217://127.0.0.1:%1").arg(flooding.serverPort()),
             "--timeout", "3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(result.err.contains("QIODevice")) << result.err.toStdString();
    EXPECT_EQ(result.err.count('\n'), 1) << result.err.toStdString();
}

// A server that drops every connection as soon as it takes it: a station tries again less and
// less often, saying once a try when the next comes, not hundreds of times a second.
TEST_F(OverTheNetwork, AStationBacksOffFromAServerThatDropsEachConnection)
{
    QTcpServer dropping;
    ASSERT_TRUE(dropping.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&dropping, &QTcpServer::newConnection, &dropping, [&] {
        while (QTcpSocket* socket = dropping.nextPendingConnection()) {
            ++connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    auto station =
        startCompanion({"station", QStringLiteral("tcp://127.0.0.1:%1").arg(dropping.serverPort()),
                        "--address-from", "1", "--rate", "9600", "--json"});
    QByteArray said;
    (void)waitFor(
        [&] {
            said += station->readAllStandardOutput();
            return false;
        },
        7500ms);
    station->terminate();
    const Finished end = finish(*station);
    said += end.out;
    // Tries at 0, 1, 3 and 7 s: the waits double, up to 8 s.
    EXPECT_GE(connections, 3);
    EXPECT_LE(connections, 5);
    // The first wait for the server and for a device, then one line a try.
    EXPECT_LE(said.count("\"event\":\"waiting\""), connections + 2) << said.toStdString();
    EXPECT_TRUE(said.contains("\"retryIn\":4")) << said.toStdString();
}

// With --wait, a server that is not up yet is asked again once a second within the limit;
// one that never comes up fails as it would at once, with the time waited.
TEST_F(OverTheNetwork, WaitingForAServerThatComesUpLate)
{
    const QString port = server.add(device.portPath(), true);
    auto companion = startCompanion({"read", port, "--wait", "--timeout", "10"});
    QThread::msleep(1500);
    EXPECT_EQ(companion->state(), QProcess::Running) << "it waits";
    ASSERT_TRUE(server.start());
    const Finished result = finish(*companion);
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(": address 5, rate 9600bps")) << result.out.toStdString();

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString nobody = QStringLiteral("tcp://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const Finished never = run({"read", nobody, "--wait", "--timeout", "1.5", "--json"});
    EXPECT_EQ(never.status, 1);
    const QJsonObject answer = QJsonDocument::fromJson(never.out).object();
    EXPECT_EQ(answer.value("kind").toString(), "refused") << never.out.toStdString();
    EXPECT_TRUE(answer.value("error").toString().endsWith("; waited 1.5 s"))
        << never.out.toStdString();
}

// A station on a server's port: the server is its port, which appears when the server is up,
// and goes when the server goes.
TEST_F(OverTheNetwork, AStationWaitsForItsServerAndGoesOnWhenItComesBack)
{
    const QString port = server.add(device.portPath(), true);
    auto station = startCompanion(
        {"station", port, "--address-from", "30", "--rate", "19200", "--count", "2", "--json"});
    QThread::msleep(1200);
    EXPECT_EQ(station->state(), QProcess::Running) << "it waits";
    ASSERT_TRUE(server.start());
    QByteArray said;
    ASSERT_TRUE(waitFor(
        [&] {
            said += station->readAllStandardOutput();
            return said.contains("\"confirmed\":true");
        },
        10s));
    EXPECT_EQ(device.address(), 30);
    server.stop();
    // Another device behind it when it is back.
    device.setAddress(5);
    device.setRateCode(4);
    ASSERT_TRUE(server.start());
    Finished result = finish(*station);
    result.out.prepend(said);
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(device.address(), 31);
    EXPECT_EQ(device.rateCode(), 5);
    // Back before the station tried again: as if another client had had it meanwhile, and the
    // device behind it is another.
    EXPECT_TRUE(result.out.contains("\"why\":\"the server closed the connection"))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("\"portGone\":false")) << result.out.toStdString();
    EXPECT_EQ(result.out.count("\"confirmed\":true"), 2) << result.out.toStdString();
}

} // namespace
} // namespace brenhollow
