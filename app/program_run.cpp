#include "program_run.h"

#include "main_window.h"
#include "port_closed_at_exit.h"
#include "serial_com_port.h"
#include "termination_signals.h"

#include <QApplication>

namespace brenhollow {

int runWindow(TForm1& window, SerialComPort& port)
{
    // Qt ends the process with exit() when the display goes away, past every destructor; the
    // port is released all the same. Made after the window and gone before it.
    const PortClosedAtExit closedAtExit(port);

    // Logout, kill, Ctrl+C and a closed terminal end the program as closing its window does.
    // exit() also ends the loops of any open message box.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, qApp,
                     [] { QCoreApplication::exit(0); });

    window.show();
    return QApplication::exec();
}

} // namespace brenhollow
