#pragma once

#include "com_port.h"
#include "device_link.h"
#include "settings_controller.h"
#include "time_source.h"

namespace brenhollow::test {

/// The controller on a port through the link, as the window wires it.
struct WiredLink
{
    WiredLink(ComPort& port, SettingsView& view, TimeSource& time)
        : controller(port, view),
          link(port,
               {[this](const Packet& p) { controller.ComDataPacket1Packet(p); },
                [this](const Packet& p) { controller.ComDataPacket2Packet(p); },
                {},
                {}},
               time)
    {}

    SettingsController controller;
    DeviceLink link;
};

} // namespace brenhollow::test
