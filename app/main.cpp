#include "main_window.h"
#include "program_title.h"
#include "serial_com_port.h"
#include "termination_signals.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

namespace {

int run(QApplication& app, std::future<QList<brenhollow::SerialPortEntry>>& ports)
{
    QApplication::setWindowIcon(brenhollow::TForm1::mainIcon());
    brenhollow::TForm1 window(ports.get(), std::make_unique<brenhollow::SerialComPort>(),
                              brenhollow::programTitle(QCoreApplication::applicationFilePath()));

    // Logout, kill, Ctrl+C and a closed terminal end the program as closing its window does.
    // exit() also ends the loops of any open message box.
    brenhollow::TerminationSignals termination;
    QObject::connect(&termination, &brenhollow::TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });
    // Qt ends the process with exit() when the display goes away, past every destructor.
    std::atexit([] { brenhollow::SerialComPort::closeAllOpen(); });

    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The system's port list (udev) is read while Qt starts up; nothing else waits for it.
    auto ports = std::async(std::launch::async, brenhollow::systemSerialPorts);
    QApplication app(argc, argv);
    try {
        return run(app, ports);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow: %s\n", failure.what());
        return 1;
    }
}
