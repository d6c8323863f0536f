#include "telnet_stream.h"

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

} // namespace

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
    QByteArray out = bytesOf({kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command)});
    out += escaped(value);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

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
    for (const char byte : chunk)
        take(static_cast<std::uint8_t>(byte));
    emitData();
}

void Decoder::emitData()
{
    if (m_data.isEmpty())
        return;
    const QByteArray data = std::exchange(m_data, {});
    if (m_handlers.data)
        m_handlers.data(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

void Decoder::take(std::uint8_t byte)
{
    switch (m_state) {
    case State::AfterCr:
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
            m_sub.clear();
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
            m_handlers.subnegotiation(option,
                                      std::string_view(m_sub.constData() + 1,
                                                       static_cast<std::size_t>(m_sub.size() - 1)));
        }
        return;
    }
}

} // namespace brenhollow::telnet
