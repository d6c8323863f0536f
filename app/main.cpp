#include "main_window.h"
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
    // Before Qt, which would want a display first.
    switch (brenhollow::earlyRequest(argc, argv)) {
    case brenhollow::EarlyRequest::Version:
        return printed(brenhollow::versionText());
    case brenhollow::EarlyRequest::Help:
        return printed(brenhollow::helpText());
    case brenhollow::EarlyRequest::None:
        break;
    }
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
