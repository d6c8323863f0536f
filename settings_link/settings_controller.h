#pragma once

#include "write_confirmation.h"

#include <QString>
#include <cstdint>
#include <string_view>

namespace brenhollow {
struct Packet;
}

namespace brenhollow {

class ComPort;
class DeviceLink;
class PortError;
class SettingsView;

/// @brief The window's actions and the device's reports: connect, read, write, confirm.
///
/// Every operation runs to its end on the user-interface thread. Port failures in Read and
/// Write leave as PortError for the window's unhandled-error display.
///
/// A write is confirmed when a report that answers an ask made after its frame carries both
/// the address written and the rate the list shows; such a report of another address sends the
/// frame again, as one of another rate does.
class SettingsController
{
public:
    /// @p link, the port's link, tells where on the received stream a frame went out.
    SettingsController(ComPort& port, SettingsView& view, const DeviceLink* link = nullptr);

    void Connect1Click();
    void btReadDataClick();
    void btWriteDataClick();
    void Timer1Timer();
    void ComDataPacket1Packet(const Packet& packet);
    void ComDataPacket2Packet(const Packet& packet);
    /// @brief The device went away and the port closed itself: say so once, show the port as
    /// closed, stop polling. A pending write stays pending for the next Read or Write.
    void ComPort1Lost(const QString& message);
    /// @brief A port failure that left an operation. A lost device, however it was found (a
    /// write, a purge, the read side), takes the lost path above; any other failure goes to
    /// the window's display for unhandled errors.
    void showPortFailure(const PortError& error);

    [[nodiscard]] const ControllerState& state() const { return m_confirmation.state(); }

private:
    void readWithoutBox();
    /// Sends "^", and counts it for the reports that answer it.
    void ask();
    /// Where the received stream stands, for frames and asks to be placed on it.
    [[nodiscard]] std::uint64_t streamPosition() const;
    /// What the write waits for: the address written and the rate the list shows now.
    [[nodiscard]] WriteConfirmation::Settings wanted() const;

    ComPort& m_port;
    SettingsView& m_view;
    const DeviceLink* m_link;
    // For as long as the port stays open, and open again: no limit.
    WriteConfirmation m_confirmation{{std::nullopt, std::nullopt, std::chrono::milliseconds{0}}};
    std::optional<std::int32_t> m_writtenAddress;
    bool m_tickBoxOpen = false;
};

} // namespace brenhollow
