#pragma once

#include "com_port.h"
#include "packet_splitter.h"
#include "settings_controller.h"

namespace brenhollow::test {

/// The controller wired to a port and the two splitters the way the window wires them:
/// the "@" splitter sees every chunk first.
struct WiredLink
{
    WiredLink(ComPort& port, SettingsView& view) : controller(port, view)
    {
        QObject::connect(
            &port, &ComPort::received, &port,
            [this](std::string_view chunk) { addressPackets.feed(chunk); }, Qt::DirectConnection);
        QObject::connect(
            &port, &ComPort::received, &port,
            [this](std::string_view chunk) { ratePackets.feed(chunk); }, Qt::DirectConnection);
    }

    SettingsController controller;
    PacketSplitter addressPackets{
        '@', [this](std::string_view p) { controller.ComDataPacket1Packet(p); }};
    PacketSplitter ratePackets{'}',
                               [this](std::string_view p) { controller.ComDataPacket2Packet(p); }};
};

} // namespace brenhollow::test
