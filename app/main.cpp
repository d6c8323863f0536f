#include "main_window.h"
#include "port_closed_at_exit.h"
#include "program_options.h"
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

int printed(const QByteArray& text)
{
    const auto size = static_cast<std::size_t>(text.size());
    const bool written = std::fwrite(text.constData(), 1, size, stdout) == size;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int run(QApplication& app)
{
    // The system's port list (sysfs) is read while the window is built, on a thread started
    // once the application object exists: Qt takes the first thread that touches its thread
    // data for the main thread.
    auto ports = std::async(std::launch::async, [] { return brenhollow::systemSerialPorts(); });
    QApplication::setWindowIcon(brenhollow::TForm1::mainIcon());
    auto port = std::make_unique<brenhollow::SerialComPort>();
    brenhollow::SerialComPort& serial = *port;
    brenhollow::TForm1 window([&ports] { return ports.get(); }, std::move(port),
                              brenhollow::programTitle(QCoreApplication::applicationFilePath()));
    // Qt ends the process with exit() when the display goes away, past every destructor; the
    // port is released all the same. Made after the window and gone before it.
    const brenhollow::PortClosedAtExit closedAtExit(serial);

    // Logout, kill, Ctrl+C and a closed terminal end the program as closing its window does.
    // exit() also ends the loops of any open message box.
    brenhollow::TerminationSignals termination;
    QObject::connect(&termination, &brenhollow::TerminationSignals::received, &app,
                     [] { QCoreApplication::exit(0); });

    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt, which would want a display first.
    switch (brenhollow::earlyRequest(argc, argv)) {
    case brenhollow::EarlyRequest::Version:
        return printed(brenhollow::versionText());
    case brenhollow::EarlyRequest::Help:
        return printed(brenhollow::helpText());
    case brenhollow::EarlyRequest::None:
        break;
    }
    QApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow: %s\n", failure.what());
        return 1;
    }
}
