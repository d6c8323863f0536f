#pragma once

#include "echo_filter.h"
#include "packet_splitter.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace brenhollow {

class ComPort;

/// @brief A whole report as the device sends it: an address packet and the rate packet right
/// behind it on the line, both numbers.
struct Report
{
    std::int32_t address = 0;
    BusRate rate;
    /// Where its "@" lies on the received stream, counted in bytes.
    std::uint64_t offset = 0;

    friend bool operator==(const Report&, const Report&) = default;
};

/// @brief A packet's payload as it came, and the number it reads as (none when it is no
/// number): read once, on the way from the splitter.
struct Packet
{
    std::string_view payload;
    std::optional<std::int32_t> number;
    /// Where its start character lies on the received stream.
    std::uint64_t offset = 0;
    /// For a rate packet right behind an address packet: the whole report the two make.
    std::optional<Report> report;

    [[nodiscard]] static Packet of(std::string_view payload, std::uint64_t offset = 0);
};

/// @brief A port's conversation wiring, the one place where splitters meet a port.
///
/// Every received chunk goes whole to the "@" splitter, then to the "}" splitter. Packets go
/// out one by one as they are cut, so within one chunk every address packet is handed over
/// before any rate packet: what the window's handlers act on.
///
/// Reports go out in wire order, for callers that need both settings from one answer. A report
/// is an address packet whose four bytes are followed directly by a rate packet, as the "}"
/// splitter cuts it; it goes out right after that rate packet's handler. An address packet with
/// no rate packet right behind it, a rate packet with no address packet right before it, any
/// byte between the two (noise too), or a payload that is not a number make no report; each
/// packet still reaches its own handler.
///
/// What the line echoes of what was sent never reaches the splitters (see EchoFilter), each
/// port name with a line of its own. When the port closes, or is lost, the order starts anew;
/// echoes that may still come are looked for when the port opens again.
class DeviceLink final : public QObject
{
public:
    using Guard = std::function<void(const std::function<void()>&)>;

    struct Handlers
    {
        std::function<void(const Packet& packet)> addressPacket;
        std::function<void(const Packet& packet)> ratePacket;
        std::function<void(const Report& report)> report;
        /// Runs each splitter's share of a chunk, so that one handler's failure is handled
        /// apart from the other splitter's work. A handler's exception passes through the
        /// splitter, whose rule runs its last step on the way out.
        Guard guard;
    };

    DeviceLink(ComPort& port, Handlers handlers);
    ~DeviceLink() override;

    [[nodiscard]] ComPort& port() const { return m_port; }
    /// @brief Every byte received so far, what the line echoed included.
    [[nodiscard]] std::uint64_t receivedBytes() const { return m_received; }
    /// @brief Where the next byte received would stand on the stream the splitters cut,
    /// counting what is held: a report at or past what this gave when a frame was sent began
    /// after that frame.
    [[nodiscard]] std::uint64_t streamPosition() const;
    /// @brief What the line has proven of itself since the port opened.
    [[nodiscard]] EchoFilter::Line line() const { return current().line(); }
    [[nodiscard]] bool lineEchoes() const { return current().lineEchoes(); }
    /// @brief Echoes of the last frame that may still come back out of order.
    [[nodiscard]] std::size_t looseEchoes() const { return current().looseEchoes(); }

    /// @brief Who hears the packets and reports from now on; returns who did until now, for a
    /// conversation that borrows the link for a while.
    Handlers exchangeHandlers(Handlers handlers);

    [[nodiscard]] const PacketSplitter& addressPackets() const { return m_addressPackets; }
    [[nodiscard]] const PacketSplitter& ratePackets() const { return m_ratePackets; }

private:
    void onChunk(std::string_view chunk);
    void split(std::string_view bytes);
    void onAddress(std::string_view payload);
    void onRate(std::string_view payload);

    struct AddressPacket
    {
        std::uint64_t offset;
        std::int32_t address;
    };

    ComPort& m_port;
    Handlers m_handlers;
    PacketSplitter m_addressPackets;
    PacketSplitter m_ratePackets;
    /// The echo rule of the line the port's name leads to: an echo comes back on the line it
    /// was sent on, so a port switched away and back finds what it still owes.
    [[nodiscard]] EchoFilter& echoes();
    [[nodiscard]] const EchoFilter& current() const;
    static constexpr std::size_t kMostLines = 16;
    std::map<QString, EchoFilter> m_echoes;
    std::uint64_t m_received = 0;
    // Address packets whose rate packet may still come, oldest first.
    std::deque<AddressPacket> m_waiting;
};

} // namespace brenhollow
