#pragma once

#include "wait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <random>

namespace brenhollow::test {

/// @brief ser2net, the serial device server, in front of the test's pseudo-terminals, on the
/// loopback: a configuration of its own in a folder of its own, free ports, and stopped at the
/// end. Nothing of the machine's own configuration is read.
class SerialServer
{
public:
    static constexpr const char* kProgram = "/usr/sbin/ser2net";

    [[nodiscard]] static bool installed() { return QFile::exists(QString::fromLatin1(kProgram)); }

    /// @brief Whether this machine's loopback takes IPv6.
    [[nodiscard]] static bool hasIpv6()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHostIPv6, 0);
    }

    ~SerialServer() { stop(); }

    /// @brief How a port of the server takes its clients.
    enum class Accepter
    {
        Rfc2217,    // telnet with RFC 2217
        Raw,        // raw TCP
        TelnetOnly, // telnet without RFC 2217
    };
    struct Options
    {
        Accepter accepter = Accepter::Rfc2217;
        QHostAddress host = QHostAddress::LocalHost;
        // Sent to each client as it connects; "\r\n" as ser2net writes it.
        QString banner;
        // A new client takes the port from the one that has it.
        bool kickOldUser = false;
        int maxConnections = 1;
    };

    /// @brief Adds a port for @p device and returns the name the companion is given for it:
    /// "rfc2217://127.0.0.1:PORT" (telnet with RFC 2217), or "tcp://..." for a raw one. The
    /// server's own line settings are 9600 8N1, so that a line at 19200 shows RFC 2217 at work.
    QString add(const QString& device, bool rfc2217 = true,
                const QHostAddress& host = QHostAddress::LocalHost)
    {
        Options options;
        options.accepter = rfc2217 ? Accepter::Rfc2217 : Accepter::Raw;
        options.host = host;
        return add(device, options);
    }

    QString add(const QString& device, const Options& options)
    {
        const quint16 port = freePort(options.host);
        const QString address = options.host.toString();
        const char* accepter = options.accepter == Accepter::Rfc2217      ? "telnet(rfc2217),"
                               : options.accepter == Accepter::TelnetOnly ? "telnet,"
                                                                          : "";
        // As its users set it up, without the service announcements a test has no use for.
        m_config += QStringLiteral("connection: &port%1\n"
                                   "  accepter: %2tcp,%3,%1\n"
                                   "  connector: serialdev,%4,9600n81,local\n"
                                   "  options:\n"
                                   "    mdns: false\n"
                                   "    max-connections: %5\n")
                        .arg(port)
                        .arg(QLatin1String(accepter), address, device)
                        .arg(options.maxConnections);
        if (options.kickOldUser)
            m_config += QStringLiteral("    kickolduser: true\n");
        if (!options.banner.isEmpty())
            m_config += QStringLiteral("    banner: \"%1\"\n").arg(options.banner);
        m_ports << port;
        const QString shown = options.host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? u'[' + address + u']'
                                  : address;
        return (options.accepter == Accepter::Raw ? QStringLiteral("tcp://")
                                                  : QStringLiteral("rfc2217://")) +
               shown + u':' + QString::number(port);
    }

    /// @brief Starts the server and waits until every port it was given listens.
    [[nodiscard]] bool start()
    {
        if (!m_folder.isValid())
            return false;
        const QString file = m_folder.filePath(QStringLiteral("ser2net.yaml"));
        QFile config(file);
        if (!config.open(QIODevice::WriteOnly) || config.write(m_config.toUtf8()) < 0)
            return false;
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // In the foreground, its pid file in our own folder, and no lock files of its own: the
        // tests leave nothing in the machine's lock folder, even when one kills the server.
        m_process.start(QString::fromLatin1(kProgram),
                        {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                         QStringLiteral("-c"), file, QStringLiteral("-P"),
                         m_folder.filePath(QStringLiteral("ser2net.pid"))});
        if (!m_process.waitForStarted(10000))
            return false;
        return waitFor([this] { return allListening(); }, std::chrono::seconds{10});
    }

    /// @brief Ends the server as a user would (SIGTERM); its connections close.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }

private:
    // Below the range the system takes the source ports of outgoing connections from: a
    // client that connects meanwhile (a companion trying the port before the server is up, or
    // another test's) cannot be given it before the server binds it; and tests side by side
    // pick among thousands at random.
    static quint16 freePort(const QHostAddress& host)
    {
        int firstEphemeral = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly))
            firstEphemeral = range.readAll().simplified().split(' ').value(0).toInt();
        if (firstEphemeral > 12000) {
            static std::mt19937 random(std::random_device{}());
            std::uniform_int_distribution<int> pick(10000, firstEphemeral - 1);
            for (int attempt = 0; attempt < 100; ++attempt) {
                const auto port = static_cast<quint16>(pick(random));
                QTcpServer probe;
                if (probe.listen(host, port))
                    return port;
            }
        }
        QTcpServer probe;
        return probe.listen(host, 0) ? probe.serverPort() : 0;
    }

    // The kernel's own list of listening sockets: asking by connecting would open a port of
    // the server, and with it the device.
    bool allListening() const
    {
        QByteArray table;
        for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile file(QString::fromLatin1(name));
            if (file.open(QIODevice::ReadOnly))
                table += file.readAll();
        }
        for (const quint16 port : m_ports) {
            const QByteArray local =
                ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
            bool found = false;
            for (const QByteArray& line : table.split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
                    found = true;
            }
            if (!found)
                return false;
        }
        return true;
    }

    QTemporaryDir m_folder;
    QString m_config;
    QList<quint16> m_ports;
    QProcess m_process;
};

} // namespace brenhollow::test
