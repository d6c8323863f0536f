#pragma once

#include <QString>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace brenhollow {

class ComPort;
class SettingsView;

/// @brief The conversation's state; it lives for the whole run and is never reset.
struct ControllerState
{
    /// The write frame last built by Write; the frame that is sent again.
    std::string WriteCommand;
    /// 1 from a sent write frame until a rate report that matches the rate list.
    std::uint8_t WritePending = 0;
    /// The latest rate report minus 1, compared with the rate list.
    std::int32_t ReportedRateIndex = 0;
};

/// @brief Set after a write frame went out: equals no rate index, so polling goes on until a
/// report arrives that was asked for after the write.
inline constexpr std::int32_t kAwaitingRateReport = std::numeric_limits<std::int32_t>::min();

/// @brief The window's actions and the device's reports: connect, read, write, confirm.
///
/// Every operation runs to its end on the user-interface thread. Port failures in Read and
/// Write leave as PortError for the window's unhandled-error display.
class SettingsController
{
public:
    SettingsController(ComPort& port, SettingsView& view);

    void Connect1Click();
    void btReadDataClick();
    void btWriteDataClick();
    void Timer1Timer();
    void ComDataPacket1Packet(std::string_view payload);
    void ComDataPacket2Packet(std::string_view payload);
    /// @brief The device went away and the port closed itself: say so once, show the port as
    /// closed, stop polling. A pending write stays pending for the next Read or Write.
    void ComPort1Lost(const QString& message);

    [[nodiscard]] const ControllerState& state() const { return m_state; }

private:
    void readWithoutBox();

    ComPort& m_port;
    SettingsView& m_view;
    ControllerState m_state;
    bool m_tickBoxOpen = false;
};

} // namespace brenhollow
