#include "settings_controller.h"

#include "com_port.h"
#include "frames.h"
#include "payload_number.h"
#include "port_error.h"
#include "settings_view.h"
#include "user_texts.h"

#include <QScopedValueRollback>

namespace brenhollow {
namespace {

// A report of INT_MIN wraps instead of overflowing, as 32-bit arithmetic on the device would.
std::int32_t minusOne(std::int32_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - 1U);
}

} // namespace

SettingsController::SettingsController(ComPort& port, SettingsView& view)
    : m_port(port), m_view(view)
{}

void SettingsController::Connect1Click()
{
    try {
        if (!m_port.connected()) {
            m_port.open();
            m_view.setConnectCaption(texts::kDisconnect);
        } else {
            m_view.setConnectCaption(texts::kConnect);
            m_port.close();
        }
    } catch (...) {
        m_view.showErrorBox(texts::cannotOpenPort(m_port.port()));
        m_view.closeWindow();
    }
}

void SettingsController::btReadDataClick()
{
    if (m_port.connected())
        m_port.writeText(kReadRequest);
    else
        m_view.showErrorBox(texts::kConnectFirst);
}

void SettingsController::btWriteDataClick()
{
    m_state.WriteCommand = buildWriteFrame(m_view.unitAddress(), m_view.rateIndex());
    if (!m_port.connected()) {
        m_view.showErrorBox(texts::kConnectFirst);
        return;
    }
    m_port.writeText(m_state.WriteCommand);
    m_state.WritePending = 1;
    // A report from before this write must not confirm it.
    m_state.ReportedRateIndex = kAwaitingRateReport;
    m_view.setPollTimerEnabled(true);
}

void SettingsController::Timer1Timer()
{
    if (m_view.rateIndex() == m_state.ReportedRateIndex) {
        m_view.setPollTimerEnabled(false);
        return;
    }
    // Ticks keep coming while a box is open; one box from the ticks at a time is enough.
    if (m_tickBoxOpen) {
        readWithoutBox();
        return;
    }
    const QScopedValueRollback boxOpen(m_tickBoxOpen, true);
    try {
        btReadDataClick();
    } catch (const PortError& error) {
        m_view.showUnhandledError(QString::fromUtf8(error.what()));
    }
}

void SettingsController::readWithoutBox()
{
    if (!m_port.connected())
        return;
    try {
        m_port.writeText(kReadRequest);
    } catch (const PortError&) {
        // The box of an earlier tick stands for this failure.
    }
}

void SettingsController::ComPort1Lost(const QString& message)
{
    // Caption and timer first, so that no tick stacks a box on this one.
    m_view.setConnectCaption(texts::kConnect);
    m_view.setPollTimerEnabled(false);
    m_view.showUnhandledError(message);
}

void SettingsController::ComDataPacket1Packet(std::string_view payload)
{
    if (const auto address = payloadToNumber(payload))
        m_view.setUnitAddress(*address);
}

void SettingsController::ComDataPacket2Packet(std::string_view payload)
{
    const auto code = payloadToNumber(payload);
    if (!code)
        return;
    m_state.ReportedRateIndex = minusOne(*code);
    if (m_state.WritePending == 1 && m_view.rateIndex() != m_state.ReportedRateIndex) {
        m_port.writeText(m_state.WriteCommand);
        return;
    }
    if (m_state.WritePending != 0) {
        m_view.showInformationBox(texts::kSettingsDownloaded);
        m_state.WritePending = 0;
    }
    m_view.setRateIndex(m_state.ReportedRateIndex);
}

} // namespace brenhollow
