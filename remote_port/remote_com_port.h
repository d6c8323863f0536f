#pragma once

#include "com_port.h"
#include "delivery_gate.h"
#include "remote_address.h"
#include "telnet_stream.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <mutex>
#include <optional>

namespace brenhollow {

/// @brief A port on a serial device server, over TCP: raw, or telnet with RFC 2217's
/// COM-PORT-OPTION, through which the server is asked for the device's line (19200 bit/s, 8N1,
/// no flow control) and must confirm it before anything is sent to the device.
///
/// open() only begins, as startOpening() does: ready() follows once the line is set, or
/// openFailed() says why not.
/// A raw port carries bytes untouched both ways. A telnet port sends nothing until the server
/// has shown that it speaks telnet (such a server begins as soon as it takes the connection),
/// and takes telnet's escaping off what the device sends. What a server sends before the port
/// is ready (a banner, its words when it turns the connection away) is the server's, told by
/// serverSent(), never delivered as the device's. What the device sends is delivered as a
/// serial port delivers it: in order, never while a listener or a write is running. Locks and
/// holders are the server's business: none is looked for or taken.
class RemoteComPort final : public ComPort
{
    Q_OBJECT

public:
    RemoteComPort(RemoteAddress address, QString name, QObject* parent = nullptr);
    ~RemoteComPort() override;

    [[nodiscard]] QString port() const override { return m_name; }
    void setPort(const QString& name) override { m_name = name; }
    [[nodiscard]] bool connected() const override { return m_state == State::Ready; }
    void open() override;
    void close() override;
    void startOpening() override { open(); }
    [[nodiscard]] bool opening() const override
    {
        return m_state == State::Connecting || m_state == State::Greeting ||
               m_state == State::Negotiating;
    }
    [[nodiscard]] PortFailure failure(Stage stage, const QString& message, int errorNumber,
                                      const QString& detail = {}) const override;
    using ComPort::failure;
    [[nodiscard]] PortFailure notOpenedWithin(const QString& seconds,
                                              const PortFailure* last) const override;
    void takeWaiting() override;
    [[nodiscard]] QString hint() const override;
    [[nodiscard]] QString sendingHeld() const override;
    void dropHeld() override { m_held.clear(); }
    void deviceAnswered() override { m_deviceAnswered = true; }

protected:
    void sendText(std::string_view bytes) override;

private:
    enum class State
    {
        Closed,
        Connecting,
        // Connected: a raw port lets the server's greeting pass, a telnet port waits for the
        // server to show it speaks telnet.
        Greeting,
        Negotiating,
        Ready
    };

    void onConnected();
    void onGreetingOver();
    void provenTelnet();
    void say(std::uint8_t verb, std::uint8_t option);
    void fromServer(std::string_view data);
    void turnAway(const QByteArray& said);
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onNegotiation(std::uint8_t verb, std::uint8_t option);
    void onSubnegotiation(std::uint8_t option, std::string_view bytes);
    void onData(std::string_view data);
    void sendLineSettings();
    void becomeReady();
    void failOpen(const QString& cause, int errorNumber, FailureKind kind);
    void deliverPending();
    bool writeRaw(const QByteArray& bytes);
    void flushAnswers();
    [[nodiscard]] bool traced() const;
    void lookUp();
    void onLookedUp(const QHostInfo& info, int lookup);
    /// Connects to the address the try stands at, with a limit where others are left to try.
    void connectToAddress();
    /// After a failure to connect: the next address, later; false when none is left.
    bool tryNextAddress(const QString& why);
    /// The addresses tried before the last and why each failed, for the message.
    [[nodiscard]] QString triedBefore() const;
    [[nodiscard]] bool raw() const { return m_address.protocol == RemoteAddress::Protocol::RawTcp; }

    // A name lookup runs on a thread of its own, which nobody waits for: one that never gets
    // an answer holds up neither the time limit nor the end of the program. It reaches the
    // port only while the port is there.
    struct Lookups
    {
        std::mutex mutex;
        RemoteComPort* port = nullptr;
    };

    RemoteAddress m_address;
    QString m_name;
    QTcpSocket m_socket;
    DeliveryGate m_gate;
    telnet::Decoder m_decoder;
    State m_state = State::Closed;
    // Of the line settings asked for, those the server has confirmed (a bit each).
    unsigned m_confirmed = 0;
    bool m_settingsSent = false;
    bool m_flowAnswered = false;
    // What this side has said of each option (verb << 8 | option), each said once, so that no
    // negotiation loops (RFC 1143).
    QSet<int> m_said;
    // Negotiation to send, gathered while a chunk is read.
    QByteArray m_answers;
    // The device's bytes not yet delivered, and what came before the line was ready.
    QByteArray m_pending;
    // The first bytes the server sent, for the message when it turns the connection away.
    QByteArray m_heard;
    // The first bytes of the connection, for the hint when a raw port's server speaks telnet.
    QByteArray m_firstBytes;
    // The server agreed to RFC 2217 (DO COM-PORT-OPTION).
    bool m_comPortAgreed = false;
    // A connection closed at once with nothing said is tried once more, to hear why.
    bool m_triedAgain = false;
    // Since ready: a whole report came, so a close is no longer a turning away.
    bool m_deviceAnswered = false;
    // FLOWCONTROL-SUSPEND: what is written waits here until the server lets it go.
    bool m_suspended = false;
    QByteArray m_held;
    QTimer m_greeting;
    QElapsedTimer m_sinceReady;
    std::shared_ptr<Lookups> m_lookups;
    // Which lookup the port waits for: an answer to an earlier open is let go.
    int m_lookup = 0;
    // Every address the name gave, in the system's order, the one that worked last first; the
    // one being tried; how each before it failed.
    QList<QHostAddress> m_addresses;
    qsizetype m_addressAt = 0;
    QStringList m_addressFailures;
    std::optional<QHostAddress> m_worked;
    // One address that neither answers nor refuses holds up the others this long at most.
    QTimer m_attempt;
};

} // namespace brenhollow
