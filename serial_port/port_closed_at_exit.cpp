/*
 * Keeps one port's pointer in an atomic that an exit handler empties, so a port still registered
 * when exit() runs is closed without its destructor.
 */
#include "port_closed_at_exit.h"

#include "serial_com_port.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace brenhollow {
namespace {

// Constant-initialised and without a destructor: valid at any point of the exit.
std::atomic<SerialComPort*> g_port{nullptr};

extern "C" void closeAtExit()
{
    if (SerialComPort* port = g_port.exchange(nullptr))
        port->closeWithoutPurge();
}

} // namespace

PortClosedAtExit::PortClosedAtExit(SerialComPort& port)
{
    // Registered once per process, however many guards follow one another; with none alive the
    // handler finds null and does nothing.
    static const bool registered = std::atexit(closeAtExit) == 0;
    if (!registered)
        throw std::runtime_error("could not register the port's closing at exit");
    SerialComPort* none = nullptr;
    if (!g_port.compare_exchange_strong(none, &port))
        throw std::logic_error("one PortClosedAtExit at a time");
}

PortClosedAtExit::~PortClosedAtExit()
{
    g_port.store(nullptr);
}

} // namespace brenhollow
