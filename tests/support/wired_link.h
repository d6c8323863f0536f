#pragma once

#include "com_port.h"
#include "device_link.h"
#include "settings_controller.h"

namespace brenhollow::test {

/// The controller on a port through the link, as the window wires it.
struct WiredLink
{
    WiredLink(ComPort& port, SettingsView& view)
        : link(port, {[this](const Packet& p) { controller.ComDataPacket1Packet(p); },
                      [this](const Packet& p) { controller.ComDataPacket2Packet(p); },
                      {},
                      {}}),
          controller(port, view, &link)
    {}

    DeviceLink link;
    SettingsController controller;
};

} // namespace brenhollow::test
