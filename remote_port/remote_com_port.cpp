#include "remote_com_port.h"

#include "port_error.h"
#include "printable.h"
#include "protocol.h"
#include "tcp_acks.h"
#include "user_texts.h"

#include <QMetaMethod>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace brenhollow {
namespace {

using namespace telnet;

// The line settings RFC 2217 confirms one by one, a bit each.
constexpr unsigned kBaudRate = 1;
constexpr unsigned kDataSize = 2;
constexpr unsigned kParity = 4;
constexpr unsigned kStopSize = 8;
constexpr unsigned kFlowControl = 16;
constexpr unsigned kWholeLine = 31;

// A server that closes the connection this soon after taking it turned it away.
constexpr int kAtOnceMs = 1000;

// A telnet server begins to negotiate as it takes a connection: one that has said nothing
// by then does not speak telnet, or is stuck.
constexpr int kTelnetWaitMs = 2000;

// A raw port lets what the server says at connect (a banner) go by before it asks the device
// anything: what comes before the first ask cannot be the device's answer. The server sends
// it as it takes the connection, so within a round trip and its own turn at the processor.
constexpr qint64 kGreetingMs = 10;
constexpr qint64 kMostGreetingMs = 500;

// A connection closed at once with nothing said is tried once more after this, to hear why
// (a loaded server may close before its words are out).
constexpr int kTryAgainMs = 200;

// How long an address that neither answers nor refuses (a route that drops what it is sent)
// holds up the next of a name's addresses.
constexpr int kAttemptMs = 2000;

// What the server may hold back for us; a client asks a few bytes a second.
constexpr qsizetype kMostHeld = 4096;

// A telnet server with no serial port behind it asks who logs in.
constexpr QLatin1String kLoginPrompt("login:");

// What a server says before it closes: kept for the message, no more of it than this.
constexpr qsizetype kMostServerWords = 200;

std::string bigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

QString serverWords(const QByteArray& said)
{
    const QString words = QString::fromUtf8(said.left(kMostServerWords)).trimmed();
    return escapedControls(words);
}

// A server that ends the connection before the line is used: busy when it says the port is in
// use or says nothing, else for what it says (its device could not be opened, say).
struct TurnedAway
{
    QString cause;
    int errorNumber;
    FailureKind kind;
};

TurnedAway turnedAway(const QByteArray& said)
{
    const QString words = serverWords(said);
    // ser2net's words for a device it cannot open: a port that is not there now.
    if (words.contains(QStringLiteral("open failure"), Qt::CaseInsensitive))
        return {QStringLiteral("the server's device is not there: \"%1\"").arg(words), ENOENT,
                FailureKind::Missing};
    if (words.isEmpty())
        return {QStringLiteral("busy: the server closed the connection at once"), EBUSY,
                FailureKind::Busy};
    if (words.contains(QStringLiteral("in use"), Qt::CaseInsensitive))
        return {QStringLiteral("busy: the server says \"%1\"").arg(words), EBUSY,
                FailureKind::Busy};
    return {QStringLiteral("the server turned the connection away: \"%1\"").arg(words),
            ECONNREFUSED, FailureKind::Failed};
}

// Qt's words for a socket's error, or where it has none ("Unknown error": a system error it
// does not name, such as an address the machine cannot use with its network down), the kind's.
QString socketErrorText(QAbstractSocket::SocketError error, const QString& qtText)
{
    if (!qtText.isEmpty() && qtText != QLatin1String("Unknown error"))
        return qtText;
    switch (error) {
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("no route to it from this machine: is its network up?");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("not allowed to connect");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("the system has no socket left for it");
    default:
        // Most often an address the machine cannot use now (EADDRNOTAVAIL), which Qt does not
        // name: an IPv6 loopback with the network down.
        return QStringLiteral("the system gave no reason; is the network to it up?");
    }
}

} // namespace

RemoteComPort::RemoteComPort(RemoteAddress address, QString name, QObject* parent)
    : ComPort(parent), m_address(std::move(address)), m_name(std::move(name)),
      m_gate(
          this, [this] { deliverPending(); },
          [this] {
              return m_socket.bytesAvailable() > 0 ||
                     (m_state == State::Ready && !m_pending.isEmpty());
          }),
      m_decoder({[this](std::string_view data) { onData(data); },
                 [this](std::uint8_t verb, std::uint8_t option) { onNegotiation(verb, option); },
                 [this](std::uint8_t option, std::string_view bytes) {
                     onSubnegotiation(option, bytes);
                 }})
{
    // As a serial port holds what is not delivered yet: the rest waits in the system, and TCP
    // holds the server back.
    m_socket.setReadBufferSize(kInputQueueBytes);
    connect(&m_socket, &QTcpSocket::connected, this, &RemoteComPort::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &RemoteComPort::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &RemoteComPort::onSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &RemoteComPort::onDisconnected);
    m_lookups = std::make_shared<Lookups>();
    m_lookups->port = this;
    m_greeting.setSingleShot(true);
    connect(&m_greeting, &QTimer::timeout, this, &RemoteComPort::onGreetingOver);
    m_attempt.setSingleShot(true);
    connect(&m_attempt, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting &&
            tryNextAddress(QStringLiteral("no answer within %1 s").arg(kAttemptMs / 1000)))
            return;
    });
}

RemoteComPort::~RemoteComPort()
{
    {
        const std::lock_guard lock(m_lookups->mutex);
        m_lookups->port = nullptr;
    }
    m_state = State::Closed;
    m_socket.abort();
}

void RemoteComPort::open()
{
    if (m_state != State::Closed)
        return;
    m_state = State::Connecting;
    m_confirmed = 0;
    m_settingsSent = false;
    m_flowAnswered = false;
    m_said.clear();
    m_answers.clear();
    m_pending.clear();
    m_heard.clear();
    m_firstBytes.clear();
    m_comPortAgreed = false;
    // A server heard to close at once twice is not tried twice again at the next open (a
    // station's): only once the port has worked.
    m_suspended = false;
    m_held.clear();
    m_decoder.reset();
    lookUp();
}

void RemoteComPort::lookUp()
{
    const int lookup = ++m_lookup;
    m_attempt.stop();
    m_addressFailures.clear();
    m_addressAt = 0;
    if (const QHostAddress address(m_address.host); !address.isNull()) {
        m_addresses = {address};
        connectToAddress();
        return;
    }
    // Not Qt's own lookup, whose threads the program waits for as it ends.
    std::thread([host = m_address.host, lookups = m_lookups, lookup] {
        const QHostInfo info = QHostInfo::fromName(host);
        const std::lock_guard lock(lookups->mutex);
        if (RemoteComPort* port = lookups->port)
            QMetaObject::invokeMethod(
                port, [port, info, lookup] { port->onLookedUp(info, lookup); },
                Qt::QueuedConnection);
    }).detach();
}

void RemoteComPort::onLookedUp(const QHostInfo& info, int lookup)
{
    if (lookup != m_lookup || m_state != State::Connecting)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return failOpen(QStringLiteral("no such host (%1)")
                            .arg(info.error() != QHostInfo::NoError
                                     ? info.errorString()
                                     : QStringLiteral("the name has no address")),
                        0, FailureKind::Missing);
    // Every address in the system's order, as a name often has one its server does not listen
    // on (localhost's ::1 first, a gateway's IPv6): the one that worked last goes first.
    m_addresses = info.addresses();
    if (m_worked && m_addresses.removeOne(*m_worked))
        m_addresses.prepend(*m_worked);
    connectToAddress();
}

void RemoteComPort::connectToAddress()
{
    if (m_addressAt + 1 < m_addresses.size())
        m_attempt.start(kAttemptMs);
    m_socket.connectToHost(m_addresses.at(m_addressAt), m_address.port);
}

bool RemoteComPort::tryNextAddress(const QString& why)
{
    if (m_addressAt + 1 >= m_addresses.size())
        return false;
    m_addressFailures << QStringLiteral("%1 (%2)").arg(m_addresses.at(m_addressAt).toString(), why);
    m_attempt.stop();
    m_socket.abort();
    ++m_addressAt;
    // Not from inside the socket's own report of the failure, as Qt asks.
    const int lookup = m_lookup;
    QTimer::singleShot(0, this, [this, lookup] {
        if (lookup == m_lookup && m_state == State::Connecting)
            connectToAddress();
    });
    return true;
}

QString RemoteComPort::triedBefore() const
{
    if (m_addressFailures.isEmpty())
        return {};
    return QStringLiteral(" at %1; before it, %2")
        .arg(m_addresses.at(m_addressAt).toString(), m_addressFailures.join(QStringLiteral("; ")));
}

void RemoteComPort::close()
{
    const bool wasOpen = connected();
    ++m_lookup; // an answer still to come is let go
    m_state = State::Closed;
    m_greeting.stop();
    m_attempt.stop();
    m_socket.abort();
    m_pending.clear();
    m_held.clear();
    if (wasOpen)
        emit closed();
}

PortFailure RemoteComPort::notOpenedWithin(const QString& seconds, const PortFailure* last) const
{
    // A failure at the last try stands, unless a try is under way.
    if (last && !opening())
        return ComPort::notOpenedWithin(seconds, last);
    const QString port = shownName(m_name) + QStringLiteral(": ");
    if (m_state == State::Greeting && raw())
        return {FailureKind::Failed, 0,
                port +
                    QStringLiteral("the time (%1 s) was up as the connection opened").arg(seconds),
                Retry::Never};
    if (m_state == State::Greeting && !raw())
        return {FailureKind::Failed, 0,
                port +
                    QStringLiteral("does not speak telnet: for a raw TCP port name it tcp:// (it "
                                   "said nothing within %1 s)")
                        .arg(seconds),
                Retry::Never};
    if (m_state == State::Negotiating)
        return {FailureKind::Failed, 0,
                port + QStringLiteral("the server did not answer RFC 2217's COM-PORT-OPTION within "
                                      "%1 s")
                           .arg(seconds),
                Retry::Never};
    return {FailureKind::Missing, 0,
            port + QStringLiteral("could not connect within %1 s").arg(seconds), Retry::Never};
}

PortFailure RemoteComPort::failure(Stage stage, const QString& message, int errorNumber,
                                   const QString&) const
{
    if (stage == Stage::Sending)
        return {FailureKind::Failed, errorNumber,
                shownName(m_name) + QStringLiteral(": sending failed (%1)")
                                        .arg(QString::fromLocal8Bit(std::strerror(errorNumber))),
                Retry::Never};
    if (stage == Stage::Opening)
        return ComPort::failure(stage, message, errorNumber);
    // The connection ended: the message names the port already. A connection that worked and
    // ended is most often another client's taking the port; one turned away at once is a
    // server not ready for this one yet.
    switch (errorNumber) {
    case EBUSY:
        return {FailureKind::Busy, errorNumber, message, Retry::Soon};
    case ENOENT:
        return {FailureKind::Missing, errorNumber, message, Retry::Soon};
    case ECONNREFUSED:
        return {FailureKind::Failed, errorNumber, message, Retry::Soon};
    case ECONNRESET:
        return {FailureKind::Lost, errorNumber, message, Retry::Later};
    default:
        return {FailureKind::Lost, errorNumber, message, Retry::Soon};
    }
}

void RemoteComPort::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_attempt.stop();
    // Where a station's next open starts.
    m_worked = m_addresses.value(m_addressAt);
    // One report is a few bytes each way: sent at once, not gathered.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = State::Greeting;
    if (raw()) {
        const qint64 roundTripMs = roundTripMicroseconds(m_socket.socketDescriptor()) / 1000;
        m_greeting.start(
            static_cast<int>(std::min(kMostGreetingMs, kGreetingMs + 2 * roundTripMs)));
        return;
    }
    // Nothing is sent before the server shows it speaks telnet: to a raw port, a negotiation
    // would be bytes on the device's line.
    m_greeting.start(kTelnetWaitMs);
}

void RemoteComPort::onGreetingOver()
{
    if (m_state != State::Greeting)
        return;
    if (raw()) {
        becomeReady();
        return;
    }
    failOpen(QStringLiteral("does not speak telnet: for a raw TCP port name it tcp:// (it said "
                            "nothing within %1 s)")
                 .arg(kTelnetWaitMs / 1000),
             0, FailureKind::Failed);
}

void RemoteComPort::provenTelnet()
{
    m_greeting.stop();
    m_state = State::Negotiating;
    // Binary both ways, no go-aheads, and the serial port option, as RFC 2217's clients ask.
    for (const auto& [verb, option] :
         {std::pair{kWill, kComPortOption}, std::pair{kDo, kBinary}, std::pair{kWill, kBinary},
          std::pair{kDo, kSuppressGoAhead}, std::pair{kWill, kSuppressGoAhead}})
        say(verb, option);
}

void RemoteComPort::say(std::uint8_t verb, std::uint8_t option)
{
    if (m_said.contains(verb << 8 | option))
        return;
    m_said.insert(verb << 8 | option);
    if (traced())
        emit negotiated(false, negotiationWords(verb, option));
    m_answers += negotiation(verb, option);
}

void RemoteComPort::onNegotiation(std::uint8_t verb, std::uint8_t option)
{
    if (m_state == State::Closed)
        return; // the rest of a chunk that ended the port
    if (traced())
        emit negotiated(true, negotiationWords(verb, option));
    if (m_state == State::Greeting)
        provenTelnet();
    const bool wanted = option == kBinary || option == kSuppressGoAhead ||
                        (option == kComPortOption && verb != kWill && verb != kWont);
    const bool negotiating = m_state == State::Negotiating;
    const QString noComPort = QStringLiteral(
        "the server speaks telnet but not RFC 2217's COM-PORT-OPTION, which sets the device's "
        "line: its port must be set up for RFC 2217");
    switch (verb) {
    case kDo:
        say(wanted ? kWill : kWont, option);
        if (option == kComPortOption && negotiating) {
            m_comPortAgreed = true;
            sendLineSettings();
        }
        break;
    case kDont:
        if (option == kComPortOption && negotiating)
            return failOpen(noComPort, 0, FailureKind::Failed);
        say(kWont, option);
        break;
    case kWill:
        // Its echo would come back as if the device had said it.
        say(option == kBinary || option == kSuppressGoAhead ? kDo : kDont, option);
        if (option == kBinary)
            m_decoder.setBinary(true);
        break;
    case kWont:
        if (option == kComPortOption && negotiating && !m_comPortAgreed)
            return failOpen(noComPort, 0, FailureKind::Failed);
        if (option == kBinary)
            m_decoder.setBinary(false);
        say(kDont, option);
        break;
    default:
        break;
    }
}

void RemoteComPort::sendLineSettings()
{
    if (m_settingsSent)
        return;
    m_settingsSent = true;
    // Modem lines inactive, as on a local port. A server before a port without them (a
    // pseudo-terminal) never answers these; they are not waited for, and, sent before any
    // data, take effect before the device hears a byte.
    const std::pair<ComPortCommand, std::string> commands[] = {
        {ComPortCommand::SetBaudRate, bigEndian(static_cast<std::uint32_t>(kLineBitRate))},
        {ComPortCommand::SetDataSize, std::string(1, char{8})},
        {ComPortCommand::SetParity, std::string(1, char(kParityNone))},
        {ComPortCommand::SetStopSize, std::string(1, char(kStopBitsOne))},
        {ComPortCommand::SetControl, std::string(1, char(kNoFlowControl))},
        {ComPortCommand::SetControl, std::string(1, char(kDtrOff))},
        {ComPortCommand::SetControl, std::string(1, char(kRtsOff))}};
    QByteArray settings;
    for (const auto& [command, value] : commands) {
        if (traced())
            emit negotiated(
                false, subnegotiationWords(kComPortOption, static_cast<char>(command) + value));
        settings += comPortCommand(command, value);
    }
    m_answers += settings;
}

void RemoteComPort::onSubnegotiation(std::uint8_t option, std::string_view bytes)
{
    if (m_state == State::Closed)
        return;
    if (traced())
        emit negotiated(true, subnegotiationWords(option, bytes));
    if (m_state == State::Greeting)
        provenTelnet();
    if (option != kComPortOption || bytes.empty())
        return;
    switch (static_cast<std::uint8_t>(bytes.front())) {
    case kServerAnswer + kFlowControlSuspend:
        m_suspended = true;
        return;
    case kServerAnswer + kFlowControlResume:
        m_suspended = false;
        if (!m_held.isEmpty())
            writeRaw(std::exchange(m_held, {}));
        return;
    default:
        break;
    }
    if (m_state != State::Negotiating)
        return;
    // An answer before anything was asked answers nothing: the line is set only by answers to
    // what this side sent.
    if (!m_settingsSent)
        return;
    const auto code = static_cast<std::uint8_t>(bytes.front());
    const std::string_view value = bytes.substr(1);
    const auto byteValue = [&value]() {
        return value.size() == 1 ? static_cast<int>(static_cast<std::uint8_t>(value[0])) : -1;
    };
    const auto mismatch = [this](const QString& what) {
        failOpen(QStringLiteral("the server set the line to %1").arg(what), 0, FailureKind::Failed);
    };
    switch (code) {
    case kServerAnswer + static_cast<std::uint8_t>(ComPortCommand::SetBaudRate): {
        if (value.size() != 4)
            return mismatch(QStringLiteral("an unreadable rate"));
        std::uint32_t rate = 0;
        for (const char byte : value)
            rate = rate << 8 | static_cast<std::uint8_t>(byte);
        if (rate != static_cast<std::uint32_t>(kLineBitRate))
            return mismatch(QStringLiteral("%1 bit/s, not %2").arg(rate).arg(kLineBitRate));
        m_confirmed |= kBaudRate;
        break;
    }
    case kServerAnswer + static_cast<std::uint8_t>(ComPortCommand::SetDataSize):
        if (byteValue() != 8)
            return mismatch(QStringLiteral("%1 data bits, not 8").arg(byteValue()));
        m_confirmed |= kDataSize;
        break;
    case kServerAnswer + static_cast<std::uint8_t>(ComPortCommand::SetParity):
        if (byteValue() != kParityNone)
            return mismatch(QStringLiteral("parity %1, not none").arg(byteValue()));
        m_confirmed |= kParity;
        break;
    case kServerAnswer + static_cast<std::uint8_t>(ComPortCommand::SetStopSize):
        if (byteValue() != kStopBitsOne)
            return mismatch(QStringLiteral("stop size %1, not 1 bit").arg(byteValue()));
        m_confirmed |= kStopSize;
        break;
    case kServerAnswer + static_cast<std::uint8_t>(ComPortCommand::SetControl):
        // Answers come in the order asked: the first is the flow control's, any later one the
        // modem lines', which tell nothing that matters.
        if (m_flowAnswered)
            return;
        m_flowAnswered = true;
        if (byteValue() != kNoFlowControl)
            return mismatch(QStringLiteral("flow control %1, not none").arg(byteValue()));
        m_confirmed |= kFlowControl;
        break;
    default:
        return; // notices of line and modem state
    }
    if (m_confirmed == kWholeLine)
        becomeReady();
}

void RemoteComPort::becomeReady()
{
    m_state = State::Ready;
    m_triedAgain = false;
    m_deviceAnswered = false;
    m_sinceReady.start();
    emit ready();
}

void RemoteComPort::failOpen(const QString& cause, int errorNumber, FailureKind kind)
{
    m_state = State::Closed;
    m_greeting.stop();
    m_attempt.stop();
    m_socket.abort();
    m_pending.clear();
    // A server not up, not reachable, its device not there, or busy with another client may
    // be there at the next try; one that speaks otherwise will not.
    const bool mayCome =
        kind == FailureKind::Missing || kind == FailureKind::Busy || kind == FailureKind::Refused;
    emit openFailed({kind, errorNumber, shownName(m_name) + QStringLiteral(": ") + cause,
                     mayCome ? Retry::Soon : Retry::Never});
}

void RemoteComPort::onData(std::string_view data)
{
    switch (m_state) {
    case State::Closed:
    case State::Connecting:
        return;
    case State::Greeting:
        if (!raw()) {
            fromServer(data);
            return failOpen(QStringLiteral("does not speak telnet: for a raw TCP port name it "
                                           "tcp:// (it sent \"%1\")")
                                .arg(serverWords(m_heard)),
                            0, FailureKind::Failed);
        }
        fromServer(data);
        return;
    case State::Negotiating:
        fromServer(data);
        if (m_heard.contains(kLoginPrompt.data()) ||
            QString::fromUtf8(m_heard).contains(kLoginPrompt, Qt::CaseInsensitive))
            return failOpen(QStringLiteral("the server asks for a login (\"%1\"): a telnet "
                                           "server with no serial port behind it")
                                .arg(serverWords(m_heard)),
                            0, FailureKind::Failed);
        return;
    case State::Ready:
        m_pending.append(data.data(), static_cast<qsizetype>(data.size()));
        // A server that turns a raw connection away may say why only after it was ready.
        if (raw() && !m_deviceAnswered && m_heard.size() < kMostServerWords &&
            !m_sinceReady.hasExpired(kAtOnceMs))
            m_heard.append(data.data(), std::min(static_cast<qsizetype>(data.size()),
                                                 kMostServerWords - m_heard.size()));
        return;
    }
}

void RemoteComPort::fromServer(std::string_view data)
{
    emit serverSent(data);
    // A few are kept for the message when it turns the connection away.
    if (m_heard.size() < kMostServerWords)
        m_heard.append(data.data(), std::min(static_cast<qsizetype>(data.size()),
                                             kMostServerWords - m_heard.size()));
}

void RemoteComPort::onReadyRead()
{
    // While busy the socket holds them; they go out once the port is idle.
    if (!m_gate.busy())
        m_gate.deliver();
}

void RemoteComPort::deliverPending()
{
    for (;;) {
        if (m_socket.bytesAvailable() > 0) {
            const QByteArray bytes = m_socket.readAll();
            acknowledgeAtOnce(m_socket.socketDescriptor());
            if (m_firstBytes.size() < 2)
                m_firstBytes += bytes.left(2 - m_firstBytes.size());
            const std::string_view chunk(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            // Raw is raw: a device's 0xFF is a byte like any other, and nothing is answered.
            if (raw()) {
                onData(chunk);
            } else {
                m_decoder.feed(chunk);
                flushAnswers();
            }
        }
        if (m_state != State::Ready || m_pending.isEmpty())
            break;
        const QByteArray chunk = std::exchange(m_pending, {});
        deliver(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
        if (m_socket.bytesAvailable() == 0)
            break;
    }
}

void RemoteComPort::takeWaiting()
{
    if (m_state != State::Ready || m_gate.busy())
        return;
    // Qt reads the socket only when the event loop gets to it; a decision on what has come
    // back must see all that the system already holds.
    m_socket.waitForReadyRead(0);
    m_gate.deliver();
}

QString RemoteComPort::hint() const
{
    if (raw() && beginsAsTelnet(std::string_view(m_firstBytes.constData(),
                                                 static_cast<std::size_t>(m_firstBytes.size()))))
        return QStringLiteral("the server speaks telnet: for an RFC 2217 port name it rfc2217://");
    return {};
}

QString RemoteComPort::sendingHeld() const
{
    if (m_state != State::Ready || !m_suspended || m_held.isEmpty())
        return {};
    return QStringLiteral("the server holds back what was sent: it asked to wait "
                          "(FLOWCONTROL-SUSPEND) and has not let it go");
}

void RemoteComPort::sendText(std::string_view bytes)
{
    if (m_state != State::Ready)
        throw PortError(texts::withErrorCode(texts::kWriteFailed, EBADF), EBADF);
    const QByteArray wire =
        raw() ? QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())) : escaped(bytes);
    if (m_suspended) {
        if (m_held.size() + wire.size() > kMostHeld)
            throw PortError(texts::withErrorCode(texts::kWriteFailed, ENOBUFS), ENOBUFS);
        m_held += wire;
        return;
    }
    if (!writeRaw(wire))
        throw PortError(texts::withErrorCode(texts::kWriteFailed, EIO), EIO);
}

bool RemoteComPort::traced() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ComPort::negotiated);
    return isSignalConnected(signal);
}

void RemoteComPort::flushAnswers()
{
    if (!m_answers.isEmpty())
        writeRaw({});
}

bool RemoteComPort::writeRaw(const QByteArray& bytes)
{
    // What this side answers the server is gathered while a chunk is read, and goes out in
    // one write, ahead of anything sent after it.
    if (!m_answers.isEmpty()) {
        const QByteArray all = std::exchange(m_answers, {}) + bytes;
        if (!m_socket.isOpen() || m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        return m_socket.write(all) == all.size();
    }
    // Queued by the socket, and sent as the connection takes it; a broken connection is told
    // by the socket's error, which ends the port. A socket closed meanwhile (a flood of
    // negotiation answered in one delivery, the connection lost halfway) takes nothing, and
    // is not asked to: Qt would only warn of it, once a byte.
    if (!m_socket.isOpen() || m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    return m_socket.write(bytes) == bytes.size();
}

void RemoteComPort::onSocketError(QAbstractSocket::SocketError error)
{
    // Only a wait with a limit reports this (takeWaiting's, which does not wait): no failure.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    const QString why = socketErrorText(error, m_socket.errorString());
    switch (m_state) {
    case State::Closed:
        return;
    case State::Connecting:
        if (tryNextAddress(why))
            return;
        m_attempt.stop();
        if (error == QAbstractSocket::ConnectionRefusedError)
            return failOpen(
                QStringLiteral("the server refused the connection (%1)%2").arg(why, triedBefore()),
                ECONNREFUSED, FailureKind::Refused);
        if (error == QAbstractSocket::HostNotFoundError)
            return failOpen(QStringLiteral("no such host (%1)%2").arg(why, triedBefore()), 0,
                            FailureKind::Missing);
        if (error == QAbstractSocket::NetworkError)
            return failOpen(QStringLiteral("could not connect (%1)%2").arg(why, triedBefore()),
                            EHOSTUNREACH, FailureKind::Missing);
        return failOpen(QStringLiteral("could not connect (%1)%2").arg(why, triedBefore()), 0,
                        FailureKind::Failed);
    case State::Greeting:
    case State::Negotiating:
        if (error == QAbstractSocket::RemoteHostClosedError)
            return turnAway(m_heard);
        return failOpen(
            QStringLiteral("the connection broke while the line was set up (%1)").arg(why),
            ECONNRESET, FailureKind::Failed);
    case State::Ready: {
        // A device cannot end a connection; a server that ends it at once, before the device
        // answered through it, turned it away. Later, the server ended it for its own
        // reasons, which it does not tell: the same close comes when another client takes the
        // port, the server stops, or its device goes.
        const bool serverClosed = error == QAbstractSocket::RemoteHostClosedError;
        const bool atOnce =
            raw() && serverClosed && !m_deviceAnswered && !m_sinceReady.hasExpired(kAtOnceMs);
        const TurnedAway away =
            atOnce ? turnedAway(m_heard)
            : serverClosed
                ? TurnedAway{QStringLiteral("the server closed the connection (another client "
                                            "took the port, or the server or its device "
                                            "went away)"),
                             ECONNRESET, FailureKind::Lost}
                : TurnedAway{QStringLiteral("the connection to the server was lost (%1)").arg(why),
                             ECONNRESET, FailureKind::Lost};
        m_state = State::Closed;
        m_socket.abort();
        m_pending.clear();
        m_held.clear();
        emit closed();
        emit lost(shownName(m_name) + QStringLiteral(": ") + away.cause, away.errorNumber);
        return;
    }
    }
}

void RemoteComPort::turnAway(const QByteArray& said)
{
    if (serverWords(said).isEmpty() && !m_triedAgain) {
        m_triedAgain = true;
        m_greeting.stop();
        m_socket.abort();
        m_state = State::Connecting;
        m_settingsSent = false;
        m_flowAnswered = false;
        m_confirmed = 0;
        m_comPortAgreed = false;
        m_said.clear();
        m_answers.clear();
        m_firstBytes.clear();
        m_decoder.reset();
        const int attempt = ++m_lookup;
        QTimer::singleShot(kTryAgainMs, this, [this, attempt] {
            if (attempt == m_lookup && m_state == State::Connecting)
                lookUp();
        });
        return;
    }
    const TurnedAway away = turnedAway(said);
    failOpen(away.cause, away.errorNumber, away.kind);
}

void RemoteComPort::onDisconnected()
{
    if (m_state != State::Closed)
        onSocketError(QAbstractSocket::RemoteHostClosedError);
}

} // namespace brenhollow
