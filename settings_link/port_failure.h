#pragma once

#include <QLatin1String>
#include <QMetaType>
#include <QString>
#include <array>

namespace brenhollow {

/// @brief Why a port, or the device on it, did not do what was asked: one kind from the port
/// to the output, named for scripts by failureKindName().
enum class FailureKind
{
    None,
    /// The port is not there (no such device, no such host, the server's device not there).
    Missing,
    /// Another program, or another client of the server, has it.
    Busy,
    /// Whether another program has it could not be made out.
    Unchecked,
    Permission,
    /// The device: nothing came back, bytes that are no report, half reports, only the line's
    /// echo, reports of other settings than written.
    Silent,
    Noise,
    Partial,
    Echo,
    Refused,
    /// The port went while it was in use.
    Lost,
    /// Stopped before the device confirmed.
    Interrupted,
    Failed
};

/// @brief Every kind but None: what a name is read back from. A kind added above goes here too.
inline constexpr std::array kFailureKinds{
    FailureKind::Missing, FailureKind::Busy,  FailureKind::Unchecked,   FailureKind::Permission,
    FailureKind::Silent,  FailureKind::Noise, FailureKind::Partial,     FailureKind::Echo,
    FailureKind::Refused, FailureKind::Lost,  FailureKind::Interrupted, FailureKind::Failed};

/// @brief The name scripts see: "missing", "busy", ...; empty for None.
[[nodiscard]] QLatin1String failureKindName(FailureKind kind);

/// @brief What trying the port again can do.
enum class Retry
{
    /// Nothing: the port stays as it is until someone changes it.
    Never,
    /// It may come when the system says the port changed (it appears, its rights are given).
    WhenChanged,
    /// A server not up, not reachable or busy: tried again, less often the longer it fails.
    Soon,
    /// A server ended a connection that worked, as when another client takes the port: taking
    /// it back at once would take it from that client.
    Later
};

/// @brief A port's failure to open or to stay open: its kind, the system's error number (0 for
/// none), the user's words with the port named first, and whether trying again can help.
struct PortFailure
{
    FailureKind kind = FailureKind::Failed;
    int errorNumber = 0;
    QString text;
    Retry retry = Retry::Never;
};

} // namespace brenhollow

Q_DECLARE_METATYPE(brenhollow::PortFailure)
