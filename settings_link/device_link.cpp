#include "device_link.h"

#include "com_port.h"
#include "payload_number.h"
#include "time_source.h"

#include <algorithm>

namespace brenhollow {
namespace {

// How soon a port busy delivering is asked again.
constexpr std::chrono::milliseconds kBusyRetry{20};

} // namespace

DeviceLink::DeviceLink(ComPort& port, Handlers handlers, TimeSource& time)
    : m_port(port), m_handlers(std::move(handlers)),
      m_addressPackets(kAddressStart, [this](std::string_view p) { onAddress(p); }),
      m_ratePackets(kRateStart, [this](std::string_view p) { onRate(p); }), m_time(time),
      m_echoesDue(time.makeTimer(TimeSource::Kind::PreciseSingleShot))
{
    if (!m_handlers.guard)
        m_handlers.guard = [](const std::function<void()>& work) { work(); };
    // Direct: the bytes are valid only during the call.
    connect(
        &m_port, &ComPort::received, this, [this](std::string_view chunk) { onChunk(chunk); },
        Qt::DirectConnection);
    connect(
        &m_port, &ComPort::sending, this, [this](std::string_view bytes) { onSending(bytes); },
        Qt::DirectConnection);
    connect(m_echoesDue.get(), &Timer::timeout, this, &DeviceLink::onEchoesDue);
}

DeviceLink::~DeviceLink() = default;

std::uint64_t DeviceLink::streamPosition() const
{
    return m_ratePackets.bytesFed() + m_echoes.heldBytes();
}

void DeviceLink::onSending(std::string_view bytes)
{
    m_echoes.sent(bytes, m_time.now());
    scheduleEchoes();
}

void DeviceLink::onChunk(std::string_view chunk)
{
    m_received += chunk.size();
    split(m_echoes.received(chunk));
    scheduleEchoes();
}

void DeviceLink::onEchoesDue()
{
    // What the system holds may be the echo that decides what is held: it must count first.
    if (m_echoes.heldBytes() > 0)
        m_port.takeWaiting();
    // Not inside a report's handler (its box, say): what it lets go waits until that returns.
    if (!m_port.deliverNow([this] { split(m_echoes.expire(m_time.now())); })) {
        m_echoesDue->start(kBusyRetry);
        return;
    }
    scheduleEchoes();
}

void DeviceLink::scheduleEchoes()
{
    const auto due = m_echoes.nextExpiry();
    if (!due) {
        m_echoesDue->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - m_time.now());
    m_echoesDue->start(std::max(wait, std::chrono::milliseconds{0}));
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

Packet Packet::of(std::string_view payload)
{
    return {payload, payloadToNumber(payload)};
}

void DeviceLink::onAddress(std::string_view payload)
{
    const Packet packet = Packet::of(payload);
    if (packet.number)
        m_waiting.push_back({m_addressPackets.packetOffset(), *packet.number});
    if (m_handlers.addressPacket)
        m_handlers.addressPacket(packet);
}

void DeviceLink::onRate(std::string_view payload)
{
    const std::uint64_t at = m_ratePackets.packetOffset();
    const Packet packet = Packet::of(payload);
    if (m_handlers.ratePacket)
        m_handlers.ratePacket(packet);
    // Rate packets come in wire order: address packets that end before this one starts can
    // never pair with a later one.
    while (!m_waiting.empty() && m_waiting.front().offset + kPacketSize < at)
        m_waiting.pop_front();
    if (m_waiting.empty() || m_waiting.front().offset + kPacketSize != at)
        return;
    const AddressPacket address = m_waiting.front();
    m_waiting.pop_front();
    if (packet.number && m_handlers.report)
        m_handlers.report(Report{address.address, BusRate::ofCode(*packet.number), address.offset});
}

} // namespace brenhollow
