#include "main_window.h"
#include "program_options.h"
#include "program_run.h"
#include "program_title.h"
#include "serial_com_port.h"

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

int run()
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
    return brenhollow::runWindow(window, serial);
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
        return run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow: %s\n", failure.what());
        return 1;
    }
}
