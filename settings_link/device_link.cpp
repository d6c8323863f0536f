#include "device_link.h"

#include "com_port.h"
#include "payload_number.h"

namespace brenhollow {

DeviceLink::DeviceLink(ComPort& port, Handlers handlers)
    : m_port(port), m_handlers(std::move(handlers)),
      m_addressPackets(kAddressStart, [this](std::string_view p) { onAddress(p); }),
      m_ratePackets(kRateStart, [this](std::string_view p) { onRate(p); })
{
    if (!m_handlers.guard)
        m_handlers.guard = [](const std::function<void()>& work) { work(); };
    // Direct: the bytes are valid only during the call.
    connect(
        &m_port, &ComPort::received, this, [this](std::string_view chunk) { onChunk(chunk); },
        Qt::DirectConnection);
    connect(
        &m_port, &ComPort::sending, this, [this](std::string_view bytes) { echoes().sent(bytes); },
        Qt::DirectConnection);
    connect(
        &m_port, &ComPort::notSent, this,
        [this](std::string_view bytes) { echoes().unsent(bytes); }, Qt::DirectConnection);
    // What a closed port held proves nothing of the next one, and is never delivered.
    connect(
        &m_port, &ComPort::closed, this, [this] { echoes().reset(); }, Qt::DirectConnection);
}

DeviceLink::~DeviceLink() = default;

std::uint64_t DeviceLink::streamPosition() const
{
    return m_ratePackets.bytesFed() + current().heldBytes();
}

EchoFilter& DeviceLink::echoes()
{
    auto line = m_echoes.find(m_port.port());
    if (line == m_echoes.end()) {
        if (m_echoes.size() >= kMostLines)
            m_echoes.erase(m_echoes.begin());
        line = m_echoes.emplace(m_port.port(), EchoFilter()).first;
    }
    return line->second;
}

const EchoFilter& DeviceLink::current() const
{
    static const EchoFilter none;
    const auto line = m_echoes.find(m_port.port());
    return line == m_echoes.end() ? none : line->second;
}

DeviceLink::Handlers DeviceLink::exchangeHandlers(Handlers handlers)
{
    if (!handlers.guard)
        handlers.guard = [](const std::function<void()>& work) { work(); };
    std::swap(m_handlers, handlers);
    return handlers;
}

void DeviceLink::onChunk(std::string_view chunk)
{
    m_received += chunk.size();
    split(echoes().received(chunk));
}

void DeviceLink::split(std::string_view chunk)
{
    if (chunk.empty())
        return;
    m_handlers.guard([&] { m_addressPackets.feed(chunk); });
    m_handlers.guard([&] { m_ratePackets.feed(chunk); });
    // A rate packet still to come starts inside the "}" splitter's buffer, which never holds
    // more than its limit once a chunk is done: older address packets can pair with nothing.
    const std::uint64_t fed = m_ratePackets.bytesFed();
    const std::uint64_t oldest = fed > kSplitterBufferLimit ? fed - kSplitterBufferLimit : 0;
    while (!m_waiting.empty() && m_waiting.front().offset + kPacketSize < oldest)
        m_waiting.pop_front();
}

Packet Packet::of(std::string_view payload, std::uint64_t offset)
{
    return {payload, payloadToNumber(payload), offset, std::nullopt};
}

void DeviceLink::onAddress(std::string_view payload)
{
    const Packet packet = Packet::of(payload, m_addressPackets.packetOffset());
    if (packet.number)
        m_waiting.push_back({packet.offset, *packet.number});
    if (m_handlers.addressPacket)
        m_handlers.addressPacket(packet);
}

void DeviceLink::onRate(std::string_view payload)
{
    Packet packet = Packet::of(payload, m_ratePackets.packetOffset());
    // Rate packets come in wire order: address packets that end before this one starts can
    // never pair with a later one.
    while (!m_waiting.empty() && m_waiting.front().offset + kPacketSize < packet.offset)
        m_waiting.pop_front();
    if (!m_waiting.empty() && m_waiting.front().offset + kPacketSize == packet.offset) {
        const AddressPacket address = m_waiting.front();
        m_waiting.pop_front();
        if (packet.number)
            packet.report =
                Report{address.address, BusRate::ofCode(*packet.number), address.offset};
    }
    if (packet.report)
        m_port.deviceAnswered();
    if (m_handlers.ratePacket)
        m_handlers.ratePacket(packet);
    if (packet.report && m_handlers.report)
        m_handlers.report(*packet.report);
}

} // namespace brenhollow
