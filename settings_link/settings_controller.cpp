#include "settings_controller.h"

#include "com_port.h"
#include "device_link.h"
#include "frames.h"
#include "port_error.h"
#include "settings_view.h"
#include "user_texts.h"

#include <QScopedValueRollback>
#include <optional>

namespace brenhollow {

SettingsController::SettingsController(ComPort& port, SettingsView& view, const DeviceLink* link)
    : m_port(port), m_view(view), m_link(link)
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
        ask();
    else
        m_view.showErrorBox(texts::kConnectFirst);
}

std::uint64_t SettingsController::streamPosition() const
{
    return m_link ? m_link->streamPosition() : 0;
}

void SettingsController::ask()
{
    m_port.writeText(kReadRequest);
    // The window keeps no clock: nothing waits a time for a device to store its settings.
    m_confirmation.asked({}, streamPosition());
}

WriteConfirmation::Settings SettingsController::wanted() const
{
    return {m_writtenAddress, BusRate::ofIndex(m_view.rateIndex())};
}

void SettingsController::btWriteDataClick()
{
    const int address = m_view.unitAddress();
    m_confirmation.setFrame(buildWriteFrame(address, BusRate::ofIndex(m_view.rateIndex())));
    // The frame that a pending write sends again from now on, sent or not.
    m_writtenAddress = address;
    if (!m_port.connected()) {
        m_view.showErrorBox(texts::kConnectFirst);
        return;
    }
    m_port.writeText(state().WriteCommand);
    // Whatever began on the stream before the frame tells nothing of it, however late it is
    // handed over.
    m_confirmation.frameSent(streamPosition());
    m_view.setPollTimerEnabled(true);
}

void SettingsController::Timer1Timer()
{
    // No limit: the clock is not looked at.
    if (m_confirmation.tick(wanted(), {}) == WriteConfirmation::OnTick::Stop) {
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
        showPortFailure(error);
    }
}

void SettingsController::readWithoutBox()
{
    if (!m_port.connected())
        return;
    try {
        ask();
    } catch (const PortError& error) {
        // The box of an earlier tick stands for any other failure; a lost device is news.
        if (error.deviceLost())
            ComPort1Lost(error.text());
    }
}

void SettingsController::ComPort1Lost(const QString& message)
{
    // Caption and timer first, so that no tick stacks a box on this one.
    m_view.setConnectCaption(texts::kConnect);
    m_view.setPollTimerEnabled(false);
    m_view.showUnhandledError(message);
}

void SettingsController::showPortFailure(const PortError& error)
{
    if (error.deviceLost())
        ComPort1Lost(error.text());
    else
        m_view.showUnhandledError(error.text());
}

void SettingsController::ComDataPacket1Packet(const Packet& packet)
{
    if (packet.number)
        m_view.setUnitAddress(*packet.number);
}

void SettingsController::ComDataPacket2Packet(const Packet& packet)
{
    if (!packet.number)
        return;
    // The address counts where the packet is the second half of a whole report.
    const WriteConfirmation::Settings reported{packet.report ? std::optional(packet.report->address)
                                                             : std::nullopt,
                                               BusRate::ofCode(*packet.number)};
    switch (m_confirmation.reported(reported, wanted(),
                                    packet.report ? packet.report->offset : packet.offset)) {
    case WriteConfirmation::OnReport::Stale:
        return; // begun before the last frame: the list is left as it is
    case WriteConfirmation::OnReport::SendAgain:
        m_port.writeText(state().WriteCommand); // the list is left as it is
        // What had begun on the stream by now is older than the frame sent again, however it
        // is cut into packets: it sends nothing more.
        m_confirmation.resent(streamPosition());
        return;
    case WriteConfirmation::OnReport::Confirmed:
        m_view.showInformationBox(texts::kSettingsDownloaded);
        m_confirmation.confirmed();
        break;
    case WriteConfirmation::OnReport::Noted:
        // While a write waits, the list shows what is being written.
        if (m_confirmation.pending())
            return;
        break;
    }
    m_view.setRateIndex(state().ReportedRateIndex);
}

} // namespace brenhollow
