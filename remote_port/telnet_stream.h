#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <string_view>

namespace brenhollow::telnet {

// The bytes of telnet (RFC 854) and of its COM-PORT-OPTION (RFC 2217) that a client of a serial
// device server needs. Written here because the protocol fixes them and Qt has no telnet.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

/// RFC 2217's commands from client to server; the server answers with the same + 100.
enum class ComPortCommand : std::uint8_t
{
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
};
inline constexpr std::uint8_t kServerAnswer = 100;
// What a server sends to hold back, and to let go, what the client sends.
inline constexpr std::uint8_t kFlowControlSuspend = 8;
inline constexpr std::uint8_t kFlowControlResume = 9;

// Values of the commands above, as RFC 2217 numbers them.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOff = 12;

/// @brief @p bytes as data on a telnet connection: every 0xFF doubled.
[[nodiscard]] QByteArray escaped(std::string_view bytes);

/// @brief "IAC @p verb @p option".
[[nodiscard]] QByteArray negotiation(std::uint8_t verb, std::uint8_t option);

/// @brief A COM-PORT-OPTION subnegotiation carrying @p command and its value, the value's 0xFF
/// bytes doubled.
[[nodiscard]] QByteArray comPortCommand(ComPortCommand command, std::string_view value);

/// @brief A negotiation in words, as a trace shows it: "WILL COM-PORT-OPTION", "DONT 31".
[[nodiscard]] QString negotiationWords(std::uint8_t verb, std::uint8_t option);

/// @brief A subnegotiation in words: "SET-BAUDRATE 19200", "SET-CONTROL DTR-OFF",
/// "NOTIFY-MODEMSTATE 0x00". A server's answers carry the command's code + 100 and read as
/// the command they answer.
[[nodiscard]] QString subnegotiationWords(std::uint8_t option, std::string_view bytes);

/// @brief Whether @p bytes begin as a telnet server begins a connection: IAC and a
/// negotiation or a subnegotiation.
[[nodiscard]] bool beginsAsTelnet(std::string_view bytes);

/// @brief Splits what a telnet server sends into data, negotiations and subnegotiations, across
/// chunks cut anywhere. Data keeps every byte the server meant (a doubled 0xFF is one 0xFF),
/// so that a device's 0xFF and noise reach the splitters as the device sent them.
class Decoder
{
public:
    struct Handlers
    {
        std::function<void(std::string_view data)> data;
        /// DO, DONT, WILL or WONT for an option.
        std::function<void(std::uint8_t verb, std::uint8_t option)> negotiation;
        /// A subnegotiation's option and its bytes (doubled 0xFF made single), without IAC SB and
        /// IAC SE.
        std::function<void(std::uint8_t option, std::string_view bytes)> subnegotiation;
    };

    /// A subnegotiation longer than this is no answer of a serial device server's: its rest
    /// is dropped, so that a broken server cannot grow this without bound.
    static constexpr std::size_t kMostSubnegotiation = 256;

    explicit Decoder(Handlers handlers) : m_handlers(std::move(handlers)) {}

    /// @brief Takes the next chunk of the stream; data goes out in runs, in order.
    void feed(std::string_view chunk);

    /// @brief In NVT mode (the server not sending binary), a CR is followed by NUL, which is
    /// not data; binary mode, once the server agrees to it, sends bytes as they are.
    void setBinary(bool binary) { m_binary = binary; }

    /// @brief As new, for a new connection.
    void reset();

private:
    enum class State
    {
        Data,
        Iac,
        Verb,
        Sub,
        SubIac,
        AfterCr
    };

    void take(std::uint8_t byte);
    void emitData();

    Handlers m_handlers;
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    bool m_binary = false;
    QByteArray m_sub;
    QByteArray m_data;
    QByteArray m_handed; // what the data handler was last handed
    bool m_handing = false;
};

} // namespace brenhollow::telnet
