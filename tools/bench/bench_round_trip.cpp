// A Read round trip over a pty, from the Read operation to both reports applied, against a
// bare exchange with poll() on the same kind of pty. Both talk to a simulated device answering
// at once from a thread of its own. The two are measured alternately, one exchange each.
#include "com_port.h"
#include "device_link.h"
#include "frames.h"
#include "serial_com_port.h"
#include "settings_controller.h"
#include "settings_view.h"
#include "simulated_device.h"
#include "time_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace brenhollow;

namespace {

// The window as the controller sees it, with nothing but the two settings.
class BenchView final : public SettingsView
{
public:
    int unitAddress() override { return address; }
    void setUnitAddress(int value) override { address = value; }
    int rateIndex() const override { return rate; }
    void setRateIndex(int index) override { rate = index; }
    void setConnectCaption(const QString&) override {}
    void setPollTimerEnabled(bool) override {}
    void showErrorBox(const QString&) override {}
    void showInformationBox(const QString&) override {}
    void showUnhandledError(const QString&) override {}
    void closeWindow() override {}

    int address = 0;
    int rate = 0;
};

struct DeviceThread
{
    QThread thread;
    QObject inThread; // something living in the thread to queue work on
    SimulatedDevice* device = nullptr;

    DeviceThread()
    {
        inThread.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            &inThread, [this] { device = new SimulatedDevice; }, Qt::BlockingQueuedConnection);
    }
    ~DeviceThread()
    {
        QMetaObject::invokeMethod(
            &inThread, [this] { delete device; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

// The bare side: the pty opened raw, "^" written, poll() until the 8-byte report is in.
class BareClient
{
public:
    explicit BareClient(const QString& path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_fd, TCSANOW, &raw);
    }
    ~BareClient() { ::close(m_fd); }

    int exchange()
    {
        if (::write(m_fd, "^", 1) != 1)
            return -1;
        char report[8];
        std::size_t got = 0;
        while (got < sizeof report) {
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::read(m_fd, report + got, sizeof report - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        return (report[1] - '0') * 100 + (report[2] - '0') * 10 + (report[3] - '0');
    }

private:
    int m_fd = -1;
};

// The device lives in its own thread; change it there.
void setReport(SimulatedDevice* device, int address, int rateCode)
{
    QMetaObject::invokeMethod(
        device,
        [=] {
            device->setAddress(address);
            device->setRateCode(rateCode);
        },
        Qt::BlockingQueuedConnection);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;

    DeviceThread forTool;
    DeviceThread forBare;
    SerialComPort port;
    port.setPort(forTool.device->portPath());
    BenchView view;
    SettingsController controller(port, view);
    DeviceLink link(port, {[&](const Packet& p) { controller.ComDataPacket1Packet(p); },
                           [&](const Packet& p) { controller.ComDataPacket2Packet(p); },
                           {},
                           {}});
    controller.Connect1Click();
    if (!port.connected()) {
        std::fprintf(stderr, "could not open the pty\n");
        return 1;
    }
    BareClient bare(forBare.device->portPath());

    std::vector<double> tool;
    std::vector<double> plain;
    QElapsedTimer clock;
    for (int i = 0; i < rounds + 100; ++i) {
        // A different address every round, so that "applied" can be seen.
        const int address = i % 200;
        const int rateIndex = i % 6;
        setReport(forTool.device, address, rateIndex + 1);
        setReport(forBare.device, address, rateIndex + 1);
        view.rate = -1;

        clock.start();
        controller.btReadDataClick();
        while (!(view.address == address && view.rate == rateIndex))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double toolUs = static_cast<double>(clock.nsecsElapsed()) / 1000.0;

        clock.start();
        const int got = bare.exchange();
        const double bareUs = static_cast<double>(clock.nsecsElapsed()) / 1000.0;
        if (got != address) {
            std::fprintf(stderr, "bare exchange read %d, wanted %d\n", got, address);
            return 1;
        }
        if (i >= 100) { // the first rounds warm caches and the event loop
            tool.push_back(toolUs);
            plain.push_back(bareUs);
        }
    }

    const double lineUs = 4700.0;
    const double toolMedian = percentile(tool, 0.5);
    const double bareMedian = percentile(plain, 0.5);
    std::printf("read round trip over a pty, %d rounds each, interleaved\n", rounds);
    std::printf("  tool (Read -> both reports applied): median %.1f us, p99 %.1f us\n", toolMedian,
                percentile(tool, 0.99));
    std::printf("  bare poll() exchange:                median %.1f us, p99 %.1f us\n", bareMedian,
                percentile(plain, 0.99));
    std::printf("  tool / bare, median: %.2f (aim: at most 2)\n", toolMedian / bareMedian);
    std::printf("  tool p99 / bare p99: %.2f\n", percentile(tool, 0.99) / percentile(plain, 0.99));
    std::printf("  tool median / 4.7 ms on a real 19200 bit/s line: %.2f%% (aim: below 2%%)\n",
                100.0 * toolMedian / lineUs);
    return 0;
}
