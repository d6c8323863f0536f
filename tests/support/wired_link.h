#pragma once

#include "com_port.h"
#include "device_link.h"
#include "settings_controller.h"

namespace brenhollow::test {

/// The controller on a port through the link, as the window wires it.
struct WiredLink
{
    WiredLink(ComPort& port, SettingsView& view)
        : controller(port, view),
          link(port, {[this](const Packet& p) { controller.ComDataPacket1Packet(p); },
                      [this](const Packet& p) { controller.ComDataPacket2Packet(p); },
                      {},
                      {}})
    {}

    SettingsController controller;
    DeviceLink link;
};

} // namespace brenhollow::test
