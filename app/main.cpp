#include "main_window.h"
#include "program_options.h"
#include "program_run.h"
#include "program_title.h"
#include "serial_com_port.h"

#include <QApplication>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <utility>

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
    // Started by the simulator, which stands its device in for a port of this window alone.
    if (const QString simulated = qEnvironmentVariable("BRENHOLLOW_SIMULATED_DEVICE");
        !simulated.isEmpty())
        window.showSimulatedDevice(simulated);
    return brenhollow::runWindow(window, serial);
}

// While Qt looks for a display: what it says is held, and given to the usual handler once the
// display is found; its fatal end (several lines, then abort()) becomes one line and status 1.
QList<std::pair<QtMsgType, QString>> g_heldMessages;

void whileFindingTheDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        g_heldMessages.append({type, message});
        return;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("brenhollow: no display to show the window on: DISPLAY and WAYLAND_DISPLAY "
                   "are not set (start it in a desktop session)\n",
                   stderr);
    } else {
        // The platform's own words say which display failed; Qt's last say only that one did.
        QString why = g_heldMessages.isEmpty() ? message : g_heldMessages.front().second;
        for (const auto& [held, text] : std::as_const(g_heldMessages)) {
            if (text.contains(QStringLiteral("display"), Qt::CaseInsensitive)) {
                why = text;
                break;
            }
        }
        std::fprintf(stderr, "brenhollow: could not show the window: %s\n",
                     why.section(u'\n', 0, 0).trimmed().toLocal8Bit().constData());
    }
    std::fflush(stderr);
    std::_Exit(1);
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
    const QtMessageHandler standard = qInstallMessageHandler(whileFindingTheDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(standard);
    for (const auto& [type, text] : std::as_const(g_heldMessages))
        standard(type, QMessageLogContext(), text);
    g_heldMessages.clear();
    try {
        return run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow: %s\n", failure.what());
        return 1;
    }
}
