#pragma once

#include <QString>
#include <variant>

namespace brenhollow {

/// @brief A port on a serial device server, as the user names it: "rfc2217://HOST:PORT" for a
/// telnet connection with RFC 2217's COM-PORT-OPTION, "tcp://HOST:PORT" for a raw one. HOST is
/// a name, an IPv4 address or an IPv6 address in brackets.
struct RemoteAddress
{
    enum class Protocol
    {
        Rfc2217,
        RawTcp
    };

    Protocol protocol = Protocol::Rfc2217;
    QString host;
    quint16 port = 0;

    friend bool operator==(const RemoteAddress&, const RemoteAddress&) = default;
};

/// @brief Whether @p name names a port on the network: it begins with "rfc2217://" or
/// "tcp://", in any case. Every other name is a local port.
[[nodiscard]] bool isRemotePort(const QString& name);

/// @brief The address @p name gives, or why it gives none, for the user; for a remote name.
[[nodiscard]] std::variant<RemoteAddress, QString> parseRemotePort(const QString& name);

/// @brief For a local port's @p name that is not there, but reads as a server's address
/// written otherwise ("gateway:4001", "telnet://gateway:4001"): how to name that server's
/// port. Empty for every other name.
[[nodiscard]] QString serverNameHint(const QString& name);

/// @brief One text per server port, however it was written: the protocol, the host in lower
/// case, the port number.
[[nodiscard]] QString remoteIdentity(const RemoteAddress& address);

} // namespace brenhollow
