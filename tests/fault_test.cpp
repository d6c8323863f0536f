#include "box_watcher.h"
#include "device_link.h"
#include "fake_view.h"
#include "lock_files.h"
#include "main_window.h"
#include "port_radio_group.h"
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
        auto port = std::make_unique<SerialComPort>();
        port->setPort(link);
        window = std::make_unique<TForm1>(QList<SerialPortEntry>{{link, QString()}},
                                          std::move(port), QStringLiteral("Brenhollow"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void plugIn()
    {
        device = std::make_unique<SimulatedDevice>();
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device->portPath(), link));
    }
    QAction* connectCommand() { return window->findChild<QAction*>(QStringLiteral("Connect1")); }
    QComboBox* rateList() { return window->findChild<QComboBox*>(QStringLiteral("cbBaudRate")); }
    void click(const char* name)
    {
        QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    }
    void connectPort()
    {
        connectCommand()->trigger();
        ASSERT_TRUE(window->comPort().connected()) << boxes.boxes.join('\n').toStdString();
    }

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttySIM0"));
    std::unique_ptr<SimulatedDevice> device;
    test::BoxWatcher boxes;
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
    ASSERT_TRUE(waitFor([&] { return device->readRequests() >= 1; }, 3s));
    device->hangUp(GetParam());

    ASSERT_TRUE(waitFor([&] { return boxes.boxes.size() == 1; }, 5s));
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_TRUE(boxes.boxes.front().contains(QStringLiteral("The com port was lost")))
        << boxes.boxes.join('\n').toStdString();
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(window->findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());

    // Idle: no box every second. No spinning on the dead line either: Qt's error storm needs
    // the port open, and it was closed on the first error (the one message above).
    test::settle(1500ms);
    EXPECT_EQ(boxes.boxes.size(), 1) << boxes.boxes.join('\n').toStdString();
    EXPECT_FALSE(window->comPort().connected());

    // A device that is back, under the same name: connect, then Read finishes the write.
    plugIn();
    device->setRateCode(4);
    connectCommand()->trigger();
    ASSERT_TRUE(window->comPort().connected()) << boxes.boxes.join('\n').toStdString();
    EXPECT_EQ(connectCommand()->text(), "&DISCONNECT");
    click("btReadData");
    EXPECT_TRUE(waitFor([&] { return boxes.boxes.size() == 2; }));
    EXPECT_EQ(boxes.boxes.value(1), "Information|Settings Downloaded.");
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
        auto port = std::make_unique<SerialComPort>();
        port->setPort(link);
        window =
            std::make_unique<TForm1>(QList<SerialPortEntry>{{link, QString()}, {other, QString()}},
                                     std::move(port), QStringLiteral("Brenhollow"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    connectPort();
    auto* timer = window->findChild<QTimer*>(QStringLiteral("Timer1"));
    ASSERT_NE(timer, nullptr);
    const auto button = [&](const char* name) {
        auto* found = window->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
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
        QMetaObject::invokeMethod(timer, "timeout");
        break;
    case FoundBy::PickingAnotherPort: {
        device->hangUp(SimulatedDevice::HangUp::CloseMaster);
        const auto entries = window->findChildren<QRadioButton*>();
        ASSERT_EQ(entries.size(), 2);
        entries.at(1)->click();
        break;
    }
    }

    ASSERT_TRUE(waitFor([&] { return !boxes.boxes.isEmpty(); }));
    test::settle(300ms);
    EXPECT_EQ(boxes.boxes, QStringList{QStringLiteral("Brenhollow|") + GetParam().says});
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
    holder.start(QStringLiteral(PORT_HOLDER), {link});
    ASSERT_TRUE(holder.waitForReadyRead(5000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    connectCommand()->trigger();
    EXPECT_EQ(boxes.boxes,
              QStringList{"Error|Can not open com port!\nClose any application that use " + link +
                          "\nor change Com port."});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->comPort().connected());
    test::settle();
    EXPECT_EQ(boxes.boxes.size(), 1);
    holder.terminate();
    EXPECT_TRUE(holder.waitForFinished());
    EXPECT_FALSE(QFile::exists(holderLock.path())) << "the holder left its lock behind";
}

TEST_F(Faults, FloodBehindSettingsDownloadedIsHeldBoundedAndTheReportAfterItApplied)
{
    connectPort();
    auto& port = static_cast<SerialComPort&>(window->comPort());
    qint64 mostHeld = 0;
    int ticksWhileOpen = 0;
    bool flooded = false;
    boxes.whileOpen = [&](QMessageBox&) {
        if (std::exchange(flooded, true))
            return;
        device->sendRaw(QByteArray(64 * 1024, '\0'));
        device->setAddress(88);
        device->sendReport(); // behind the flood
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticksWhileOpen;
            mostHeld = std::max(mostHeld, port.heldBytes());
        });
        tick.start(10);
        test::settle(400ms);
    };
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes.isEmpty(); }, 4s));
    EXPECT_EQ(boxes.boxes.front(), "Information|Settings Downloaded.");
    EXPECT_EQ(mostHeld, 1024) << "held more than the input queue, or the flood never came";
    EXPECT_GT(ticksWhileOpen, 10) << "the window stopped dispatching behind the box";
    EXPECT_TRUE(waitFor([&] {
        return window->findChild<QAbstractSpinBox*>(QStringLiteral("seUnitAddress"))->text() ==
               "88";
    }));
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
    EXPECT_TRUE(waitFor([&] { return tickedMeanwhile; }, 1s));
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.join('\n').toStdString();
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
    DeviceLink link(port, {[&](std::string_view p) {
                               handed.push_back('@' + std::string(p));
                               controller.ComDataPacket1Packet(p);
                               addresses.push_back(view.address);
                           },
                           [&](std::string_view p) {
                               handed.push_back('}' + std::string(p));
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
    test::settle();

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
