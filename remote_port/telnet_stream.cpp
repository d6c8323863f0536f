/*
 * Builds the telnet frames a serial port client sends, puts negotiations and subnegotiations into
 * words, and splits an incoming stream with a state machine. Decoder::feed copies runs of plain
 * data itself and passes every other byte to take. Both append to m_data, which emitData hands on
 * before a negotiation or subnegotiation is reported and again when a chunk ends, so handlers see
 * the stream in order. The state, the verb and a partial subnegotiation are members, so a sequence
 * cut between two chunks resumes where it stopped.
 */
#include "telnet_stream.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace brenhollow::telnet {
namespace {

QByteArray bytesOf(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray out;
    for (const std::uint8_t byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

QString optionName(std::uint8_t option)
{
    switch (option) {
    case kBinary:
        return QStringLiteral("BINARY");
    case kEcho:
        return QStringLiteral("ECHO");
    case kSuppressGoAhead:
        return QStringLiteral("SUPPRESS-GO-AHEAD");
    case kComPortOption:
        return QStringLiteral("COM-PORT-OPTION");
    default:
        return QString::number(option);
    }
}

QString hexBytes(std::string_view bytes)
{
    QStringList parts;
    for (const char byte : bytes)
        parts << QStringLiteral("0x%1").arg(static_cast<std::uint8_t>(byte), 2, 16,
                                            QLatin1Char('0'));
    return parts.join(u' ');
}

} // namespace

QString negotiationWords(std::uint8_t verb, std::uint8_t option)
{
    const char* word = verb == kDo     ? "DO"
                       : verb == kDont ? "DONT"
                       : verb == kWill ? "WILL"
                       : verb == kWont ? "WONT"
                                       : "?";
    return QLatin1String(word) + u' ' + optionName(option);
}

QString subnegotiationWords(std::uint8_t option, std::string_view bytes)
{
    if (option != kComPortOption || bytes.empty())
        return QStringLiteral("SB %1 %2").arg(optionName(option), hexBytes(bytes)).trimmed();
    // RFC 2217's names, in the order of their codes.
    static constexpr std::array<const char*, 13> kCommands = {
        "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
        "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA"};
    static constexpr std::array<const char*, 20> kControls = {"FLOW-REQUEST",
                                                              "NO-FLOW-CONTROL",
                                                              "XON-XOFF",
                                                              "HARDWARE-FLOW",
                                                              "BREAK-REQUEST",
                                                              "BREAK-ON",
                                                              "BREAK-OFF",
                                                              "DTR-REQUEST",
                                                              "DTR-ON",
                                                              "DTR-OFF",
                                                              "RTS-REQUEST",
                                                              "RTS-ON",
                                                              "RTS-OFF",
                                                              "INBOUND-FLOW-REQUEST",
                                                              "INBOUND-NO-FLOW-CONTROL",
                                                              "INBOUND-XON-XOFF",
                                                              "INBOUND-HARDWARE-FLOW",
                                                              "DCD-FLOW",
                                                              "DTR-FLOW",
                                                              "DSR-FLOW"};
    static constexpr std::array<const char*, 6> kParities = {"REQUEST", "NONE", "ODD",
                                                             "EVEN",    "MARK", "SPACE"};
    // Indexed by the value sent, so 3 reads as "1.5".
    static constexpr std::array<const char*, 4> kStopSizes = {"REQUEST", "1", "2", "1.5"};
    auto code = static_cast<std::uint8_t>(bytes.front());
    // Folds an answer onto its command: 101 becomes 1, SET-BAUDRATE, and 107 becomes 7,
    // NOTIFY-MODEMSTATE.
    if (code >= kServerAnswer)
        code = static_cast<std::uint8_t>(code - kServerAnswer);
    const std::string_view value = bytes.substr(1);
    // A code past the table, such as 13, has no name; the whole body is shown in hex, with the
    // code as it was received.
    if (code >= kCommands.size())
        return QStringLiteral("COM-PORT-OPTION %1").arg(hexBytes(bytes));
    const QString name = QLatin1String(kCommands[code]);
    // Names a one-byte value from a table. Another length is shown in hex, an index past the table
    // as its number: parity 2 gives "ODD", parity 9 gives "9".
    const auto one = [&value](const auto& names) -> QString {
        if (value.size() != 1)
            return hexBytes(value);
        const auto index = static_cast<std::uint8_t>(value[0]);
        return index < names.size() ? QLatin1String(names[index]) : QString::number(index);
    };
    QString shown;
    switch (static_cast<ComPortCommand>(code)) {
    case ComPortCommand::SetBaudRate:
        if (value.size() == 4) {
            std::uint32_t rate = 0;
            // The rate comes highest byte first: 00 00 4B 00 runs through 0, 0, 75 and 75 * 256 =
            // 19200. The cast keeps a byte of 0x80 or more from spreading its sign into the higher
            // bits.
            for (const char byte : value)
                rate = rate << 8 | static_cast<std::uint8_t>(byte);
            shown = QString::number(rate);
        } else {
            shown = hexBytes(value);
        }
        break;
    case ComPortCommand::SetDataSize:
        shown = value.size() == 1 ? QString::number(static_cast<std::uint8_t>(value[0]))
                                  : hexBytes(value);
        break;
    case ComPortCommand::SetParity:
        shown = one(kParities);
        break;
    case ComPortCommand::SetStopSize:
        shown = one(kStopSizes);
        break;
    case ComPortCommand::SetControl:
        shown = one(kControls);
        break;
    default:
        shown = hexBytes(value);
        break;
    }
    return shown.isEmpty() ? name : name + u' ' + shown;
}

bool beginsAsTelnet(std::string_view bytes)
{
    // A lone IAC is too little to tell and gives false. So does a doubled IAC, which is an escaped
    // data byte.
    if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != kIac)
        return false;
    const auto verb = static_cast<std::uint8_t>(bytes[1]);
    return verb == kSb || verb == kDo || verb == kDont || verb == kWill || verb == kWont;
}

QByteArray escaped(std::string_view bytes)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        out += byte;
        if (static_cast<std::uint8_t>(byte) == kIac)
            out += byte;
    }
    return out;
}

QByteArray negotiation(std::uint8_t verb, std::uint8_t option)
{
    return bytesOf({kIac, verb, option});
}

QByteArray comPortCommand(ComPortCommand command, std::string_view value)
{
    // Only the value is escaped: the frame's own IAC bytes must stay single to be read as
    // commands. SetBaudRate with 00 00 4B 00 gives FF FA 2C 01 00 00 4B 00 FF F0.
    QByteArray out = bytesOf({kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command)});
    out += escaped(value);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

// The handlers stay, and binary mode is off until it is set again. m_handing is left alone: a data
// handler may call this while emitData still runs, and clearing it would let a nested emitData
// overwrite the bytes being handed out.
void Decoder::reset()
{
    m_state = State::Data;
    m_verb = 0;
    m_binary = false;
    m_sub.clear();
    m_data.clear();
}

void Decoder::feed(std::string_view chunk)
{
    // Plain data is taken a run at a time, up to the next byte that means something more.
    static constexpr char kBinarySpecial[] = {static_cast<char>(kIac)};
    static constexpr char kNvtSpecial[] = {static_cast<char>(kIac), '\r'};
    while (!chunk.empty()) {
        if (m_state == State::Data) {
            const std::string_view special =
                m_binary ? std::string_view(kBinarySpecial, 1) : std::string_view(kNvtSpecial, 2);
            // Without a special byte find_first_of gives npos, which the min turns into the whole
            // rest of the chunk. In NVT mode a CR ends the run too, as a NUL after it must be
            // dropped.
            const std::size_t run = std::min(chunk.find_first_of(special), chunk.size());
            m_data.append(chunk.data(), static_cast<qsizetype>(run));
            chunk.remove_prefix(run);
            if (chunk.empty())
                break;
        }
        take(static_cast<std::uint8_t>(chunk.front()));
        chunk.remove_prefix(1);
    }
    emitData();
}

void Decoder::emitData()
{
    if (m_data.isEmpty())
        return;
    if (!m_handlers.data) {
        m_data.resize(0);
        return;
    }
    // A handler that feeds or resets this decoder changes m_data, never what it was handed;
    // the two buffers keep their room from chunk to chunk.
    if (m_handing) {
        // Reached when a data handler calls back in here while its view still points into
        // m_handed. A swap would change those bytes, so the inner call hands out a buffer of its
        // own.
        const QByteArray data = std::exchange(m_data, {});
        m_handlers.data(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        return;
    }
    // After the swap m_data holds what was handed out last time, so it is emptied before new bytes
    // are appended.
    m_handed.swap(m_data);
    m_data.resize(0);
    m_handing = true;
    m_handlers.data(
        std::string_view(m_handed.constData(), static_cast<std::size_t>(m_handed.size())));
    m_handing = false;
}

void Decoder::take(std::uint8_t byte)
{
    switch (m_state) {
    case State::AfterCr:
        // The CR itself is already in the data, so nothing is held back when a chunk ends on it. A
        // byte other than NUL is treated as usual: it may be an IAC or another CR.
        m_state = State::Data;
        if (byte == 0)
            return; // NVT's CR NUL: the NUL only says the CR stands alone
        [[fallthrough]];
    case State::Data:
        if (byte == kIac) {
            m_state = State::Iac;
            return;
        }
        m_data += static_cast<char>(byte);
        if (byte == '\r' && !m_binary)
            m_state = State::AfterCr;
        return;
    case State::Iac:
        if (byte == kIac) {
            m_data += static_cast<char>(byte);
            m_state = State::Data;
        } else if (byte == kDo || byte == kDont || byte == kWill || byte == kWont) {
            m_verb = byte;
            m_state = State::Verb;
        } else if (byte == kSb) {
            // Ending or breaking off a subnegotiation does not clear m_sub, so leftovers go here.
            m_sub.resize(0);
            m_state = State::Sub;
        } else {
            m_state = State::Data; // a command of one byte (NOP, GA, ...): nothing for us
        }
        return;
    case State::Verb:
        m_state = State::Data;
        emitData(); // what came before it is older than what it may change
        if (m_handlers.negotiation)
            m_handlers.negotiation(m_verb, byte);
        return;
    case State::Sub:
        // Bytes past the limit are dropped, but IAC is still watched for, so the end is found and
        // the data after it is read as data. The option byte counts too, which leaves room for 255
        // bytes of the body.
        if (byte == kIac)
            m_state = State::SubIac;
        else if (static_cast<std::size_t>(m_sub.size()) < kMostSubnegotiation)
            m_sub += static_cast<char>(byte);
        return;
    case State::SubIac:
        if (byte == kIac) {
            if (static_cast<std::size_t>(m_sub.size()) < kMostSubnegotiation)
                m_sub += static_cast<char>(byte);
            m_state = State::Sub;
            return;
        }
        m_state = State::Data;
        if (byte != kSe || m_sub.isEmpty())
            return; // broken off: not a subnegotiation we can read
        emitData();
        if (m_handlers.subnegotiation) {
            const auto option = static_cast<std::uint8_t>(m_sub.front());
            // The view skips the option byte and points into m_sub, so it holds only until m_sub
            // changes; a handler that keeps the bytes must copy them.
            m_handlers.subnegotiation(option,
                                      std::string_view(m_sub.constData() + 1,
                                                       static_cast<std::size_t>(m_sub.size() - 1)));
        }
        return;
    }
}

} // namespace brenhollow::telnet
