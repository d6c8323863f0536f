#include "controls.h"
#include "device_link.h"
#include "fake_view.h"
#include "hang_up_name.h"
#include "holders.h"
#include "lock_files.h"
#include "main_window.h"
#include "manual_time.h"
#include "port_radio_group.h"
#include "program_run.h"
#include "recorded_boxes.h"
#include "row_name.h"
#include "serial_com_port.h"
#include "settings_controller.h"
#include "simulated_device.h"
#include "split_model.h"
#include "test_programs.h"
#include "wait.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// The window on a port name that is a link to a simulated device's pty, so that a device
// that comes back after a hang-up is found under the same name.
class Faults : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        plugIn();
        openWindow({{link, QString()}});
    }
    void openWindow(const QList<SerialPortEntry>& ports)
    {
        auto port = std::make_unique<SerialComPort>();
        port->setPort(link);
        auto recorder = std::make_unique<test::RecordedBoxes>();
        auto timer = time.makeTimer(TimeSource::Kind::Repeating);
        window.reset();
        boxes = recorder.get();
        window = std::make_unique<TForm1>(ports, std::move(port), QStringLiteral("Brenhollow"),
                                          WindowServices{std::move(recorder), std::move(timer)});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void plugIn()
    {
        // The lock of the device that goes goes first: once its terminal is closed, another
        // test may get the same number and lock it.
        deviceLock.reset();
        device = std::make_unique<SimulatedDevice>();
        deviceLock =
            std::make_unique<test::LockFileCleanup>(test::machineLockFile(device->portPath()));
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device->portPath(), link));
    }
    template <typename T> T* child(const char* name) const
    {
        return test::control<T>(*window, name);
    }
    QAction* connectCommand() { return child<QAction>("Connect1"); }
    QComboBox* rateList() { return child<QComboBox>("cbBaudRate"); }
    Timer* pollTimer() { return child<Timer>("Timer1"); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    void connectPort()
    {
        connectCommand()->trigger();
        ASSERT_TRUE(window->comPort().connected()) << boxes->boxes.join('\n').toStdString();
    }
    // What the loop holds now, dispatched without waiting for anything more.
    static void dispatchPending()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttySIM0"));
    std::unique_ptr<SimulatedDevice> device;
    // The device's lock file goes when the test ends, passed or failed, before the device.
    std::unique_ptr<test::LockFileCleanup> deviceLock;
    test::ManualTime time;                // ticks come when the test moves it on
    test::RecordedBoxes* boxes = nullptr; // owned by the window
    std::unique_ptr<TForm1> window;
};

class VanishWhileConfirming : public Faults,
                              public testing::WithParamInterface<SimulatedDevice::HangUp>
{
};

TEST_P(VanishWhileConfirming, OneErrorThenIdleThenReconnectFinishesTheWrite)
{
    connectPort();
    device->setSilent(true); // the write stays unconfirmed, so the ticks keep polling
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    time.advance(1s);
    ASSERT_TRUE(waitFor([&] { return device->readRequests() >= 1; }));
    device->hangUp(GetParam());

    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 1; }, 5s));
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_EQ(boxes->boxes.front(),
              QStringLiteral("Brenhollow|The com port was lost (win error code: 5)"));
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(pollTimer()->isActive());

    // Idle: no box every second. No spinning on the dead line either: Qt's error storm needs
    // the port open, and it was closed on the first error (the one message above).
    time.advance(3s);
    dispatchPending();
    EXPECT_EQ(boxes->boxes.size(), 1) << boxes->boxes.join('\n').toStdString();
    EXPECT_FALSE(window->comPort().connected());

    // A device that is back, under the same name: connect, then Read finishes the write.
    // The first answer may be taken for the frame's own echo, which was on its way when the
    // port went: a second Read then finishes it.
    plugIn();
    device->setAddress(0);
    device->setRateCode(4);
    connectCommand()->trigger();
    ASSERT_TRUE(window->comPort().connected()) << boxes->boxes.join('\n').toStdString();
    EXPECT_EQ(connectCommand()->text(), "&DISCONNECT");
    for (int read = 0; read < 2 && boxes->boxes.size() < 2; ++read) {
        click("btReadData");
        (void)waitFor([&] { return boxes->boxes.size() == 2; }, 1s);
    }
    EXPECT_EQ(boxes->boxes.value(1), "Information|Settings Downloaded.");
}

INSTANTIATE_TEST_SUITE_P(HangUps, VanishWhileConfirming,
                         testing::Values(SimulatedDevice::HangUp::CloseMaster,
                                         SimulatedDevice::HangUp::VirtualHangUp),
                         test::HangUpName{});

// The device goes away and something other than the port's read side finds it first: the
// same lost state whichever it is. (A resend in answer to a report cannot be made to come
// first on a pty, whose read side hears of it as it reads the report: the window tests show
// that one on the fake port.)
enum class FoundBy
{
    ReadButton,
    WriteButton,
    Tick,
    PickingAnotherPort
};

struct LossCase
{
    const char* name;
    FoundBy foundBy;
    const char* says;
    bool writeWaits; // a write was pending when the device went, and still is
};

class LossFoundFirstBy : public Faults, public testing::WithParamInterface<LossCase>
{
};

TEST_P(LossFoundFirstBy, EndsInTheLostState)
{
    const QString other = dir.filePath(QStringLiteral("ttySIM1"));
    if (GetParam().foundBy == FoundBy::PickingAnotherPort) {
        openWindow({{link, QString()}, {other, QString()}});
    }
    connectPort();
    Timer* timer = pollTimer();
    const auto button = [&](const char* name) { return child<QPushButton>(name); };
    if (GetParam().writeWaits) {
        device->setSilent(true);
        rateList()->setCurrentIndex(3);
        button("btWriteData")->click();
        ASSERT_TRUE(waitFor([&] { return device->writeFrames() == 1; }));
        ASSERT_TRUE(timer->isActive());
    }

    // Gone, and nothing is dispatched before the action that finds it.
    switch (GetParam().foundBy) {
    case FoundBy::ReadButton:
        device->hangUp(SimulatedDevice::HangUp::CloseMaster);
        button("btReadData")->click();
        break;
    case FoundBy::WriteButton:
        device->hangUp(SimulatedDevice::HangUp::CloseMaster);
        button("btWriteData")->click();
        break;
    case FoundBy::Tick:
        device->hangUp(SimulatedDevice::HangUp::CloseMaster);
        time.advance(1s);
        break;
    case FoundBy::PickingAnotherPort: {
        device->hangUp(SimulatedDevice::HangUp::CloseMaster);
        const auto entries = window->findChildren<QRadioButton*>();
        ASSERT_EQ(entries.size(), 2);
        entries.at(1)->click();
        break;
    }
    }

    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    dispatchPending(); // the read side may hear of it too, but says nothing more
    EXPECT_EQ(boxes->boxes, QStringList{QStringLiteral("Brenhollow|") + GetParam().says});
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(window->controller().state().WritePending, GetParam().writeWaits ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LossFoundFirstBy,
    testing::Values(LossCase{"read_button", FoundBy::ReadButton,
                             "WriteFile function failed (win error code: 5)", false},
                    LossCase{"write_button", FoundBy::WriteButton,
                             "WriteFile function failed (win error code: 5)", true},
                    LossCase{"tick", FoundBy::Tick, "WriteFile function failed (win error code: 5)",
                             true},
                    LossCase{"picking_another_port", FoundBy::PickingAnotherPort,
                             "Unable to discard com port data (win error code: 5)", false}),
    test::RowName{});

TEST_F(Faults, PortHeldByAnotherProgramEndsAfterTheConnectBox)
{
    const test::LockFileCleanup holderLock{test::machineLockFile(link)};
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {link}));

    connectCommand()->trigger();
    EXPECT_EQ(boxes->boxes,
              QStringList{"Error|Can not open com port!\nClose any application that use " + link +
                          "\nor change Com port."});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->comPort().connected());
    dispatchPending();
    EXPECT_EQ(boxes->boxes.size(), 1);
    holder.terminate();
    EXPECT_TRUE(holder.waitForFinished());
    EXPECT_FALSE(QFile::exists(holderLock.path())) << "the holder left its lock behind";
}

TEST_F(Faults, FloodBehindSettingsDownloadedIsHeldBoundedAndTheReportAfterItApplied)
{
    connectPort();
    // A Read first shows the line plain: the write's first tick then confirms.
    click("btReadData");
    ASSERT_TRUE(waitFor([&] { return child<QAbstractSpinBox>("seUnitAddress")->text() == "5"; }));
    auto& port = dynamic_cast<SerialComPort&>(window->comPort());
    bool flooded = false;
    bool heldAtTheLimit = false;
    boxes->whileOpen = [&](const MessageBoxRequest&) {
        if (std::exchange(flooded, true))
            return;
        device->sendRaw(QByteArray(64 * 1024, '\0'));
        device->setAddress(88);
        device->sendReport(); // behind the flood
        // The port fills up to its input queue and then leaves the rest in the driver.
        heldAtTheLimit = waitFor([&] { return port.heldBytes() == 1024; });
        EXPECT_LE(port.heldBytes(), 1024);
    };
    click("btWriteData");
    time.advance(1s);
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    EXPECT_EQ(boxes->boxes.front(), "Information|Settings Downloaded.");
    EXPECT_TRUE(heldAtTheLimit) << "held more than the input queue, or the flood never came";
    EXPECT_TRUE(waitFor([&] { return child<QAbstractSpinBox>("seUnitAddress")->text() == "88"; }));
    EXPECT_LE(port.heldBytes(), 1024);
}

TEST_F(Faults, DeviceThatNeverReadsCutsWritesShortAndTheWindowStaysUsable)
{
    connectPort();
    device->setReading(false);
    QElapsedTimer took;
    bool full = false;
    for (int i = 0; i < 100000 && !full; ++i) {
        took.start();
        window->comPort().writeText("^");
        full = took.elapsed() >= 1000;
    }
    ASSERT_TRUE(full);

    bool tickedMeanwhile = false;
    QTimer::singleShot(0, [&] { tickedMeanwhile = true; });
    took.start();
    click("btReadData");
    const auto readTook = took.elapsed();
    EXPECT_GE(readTook, 1000); // it waited for its limit; only a hang breaks the upper bound
    EXPECT_LT(readTook, 30000);
    EXPECT_TRUE(waitFor([&] { return tickedMeanwhile; }));
    EXPECT_TRUE(boxes->boxes.isEmpty()) << boxes->boxes.join('\n').toStdString();
    EXPECT_TRUE(window->comPort().connected());
}

// 256 KiB of random bytes at full speed, with valid reports between them, through the real
// port: far beyond every buffer's limit.
TEST(Flood, EveryPayloadIsAppliedInOrderAndMemoryStaysBounded)
{
    SimulatedDevice device;
    SerialComPort port;
    port.setPort(device.portPath());
    test::FakeView view;
    SettingsController controller(port, view);
    std::vector<std::string> handed;
    std::vector<int> addresses;
    DeviceLink link(port, {[&](const Packet& p) {
                               handed.push_back('@' + std::string(p.payload));
                               controller.ComDataPacket1Packet(p);
                               addresses.push_back(view.address);
                           },
                           [&](const Packet& p) {
                               handed.push_back('}' + std::string(p.payload));
                               controller.ComDataPacket2Packet(p);
                           },
                           {},
                           {}});
    std::size_t largestBuffer = 0;
    // After the link's own slot: slots run in the order they were connected.
    QObject::connect(
        &port, &ComPort::received, &port,
        [&](std::string_view) {
            largestBuffer = std::max({largestBuffer, link.addressPackets().buffer().size(),
                                      link.ratePackets().buffer().size()});
        },
        Qt::DirectConnection);
    controller.Connect1Click();
    ASSERT_TRUE(port.connected());

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray flood;
    while (flood.size() < 256 * 1024) {
        for (int i = 0; i < 4000; ++i)
            flood.append(static_cast<char>(byte(random)));
        flood.append("@123}004");
        flood.append(QByteArray("@\0\0\0", 4)); // NUL passes through like any byte
    }
    flood.append("@200}006");

    // Payloads do not depend on how the bytes are cut, so the model can take them whole.
    test::SplitModel addressModel('@');
    test::SplitModel rateModel('}');
    std::vector<std::string> expectedAddress;
    std::vector<std::string> expectedRate;
    for (const auto& p : addressModel.feed(flood.toStdString()))
        expectedAddress.push_back('@' + std::string(p));
    for (const auto& p : rateModel.feed(flood.toStdString()))
        expectedRate.push_back('}' + std::string(p));

    device.sendRaw(flood);
    ASSERT_TRUE(waitFor(
        [&] { return view.address == 200 && view.rate == 5 && device.pendingOutput() == 0; }, 30s));

    std::vector<std::string> handedAddress;
    std::vector<std::string> handedRate;
    for (const auto& p : handed)
        (p.front() == '@' ? handedAddress : handedRate).push_back(p);
    EXPECT_EQ(handedAddress, expectedAddress);
    EXPECT_EQ(handedRate, expectedRate);
    EXPECT_GT(std::count(handedAddress.begin(), handedAddress.end(), std::string("@\0\0\0", 4)),
              50);
    // What the port holds is bounded, so a chunk is at most the input queue.
    EXPECT_LT(largestBuffer, 1024U + 1024U) << "a buffer held more than the limit and one chunk";
    EXPECT_LE(port.heldBytes(), 1024);
}

// Connected, the program ended the ways a session ends it: the loop returns as closing the
// window does, the port closes and its lock file goes.
class EndedBySignalWhileConnected : public testing::TestWithParam<int>
{
};

TEST_P(EndedBySignalWhileConnected, ClosesThePortAndRemovesItsLock)
{
    SimulatedDevice device;
    const test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    auto port = std::make_unique<SerialComPort>();
    port->setPort(device.portPath());
    SerialComPort& serial = *port;
    auto window = std::make_unique<TForm1>(
        QList<SerialPortEntry>{}, std::move(port), QStringLiteral("Brenhollow"),
        WindowServices{std::make_unique<test::RecordedBoxes>(), nullptr});
    test::control<QAction>(*window, "Connect1")->trigger();
    ASSERT_TRUE(serial.connected());
    ASSERT_TRUE(QFile::exists(lock.path()));

    QTimer::singleShot(0, [] { ::raise(GetParam()); });
    EXPECT_EQ(runWindow(*window, serial), 0);
    window.reset(); // as the program entry's window goes when the loop returns
    EXPECT_FALSE(QFile::exists(lock.path())) << "the lock file stayed";
    // The port was closed: the device's end hangs up, and another program may open it.
    SerialComPort again;
    again.setPort(device.portPath());
    EXPECT_NO_THROW(again.open());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignalWhileConnected,
                         testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

// The program as installed, ended the ways a session ends it.
bool catchesSignal(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1U;
    }
    return false;
}

class EndedBySignal : public testing::TestWithParam<int>
{
};

TEST_P(EndedBySignal, EndsAsClosingTheWindowDoes)
{
    QProcess program;
    program.setProcessEnvironment([] {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }());
    program.start(QStringLiteral(BRENHOLLOW_EXE), {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return catchesSignal(program.processId(), GetParam()); }, 10s));
    ::kill(static_cast<pid_t>(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

} // namespace
} // namespace brenhollow
