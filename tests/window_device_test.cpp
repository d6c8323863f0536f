#include "controls.h"
#include "device_input.h"
#include "fake_com_port.h"
#include "hang_up_name.h"
#include "heading_colour.h"
#include "lock_files.h"
#include "main_window.h"
#include "manual_time.h"
#include "message_boxes.h"
#include "port_radio_group.h"
#include "recorded_boxes.h"
#include "row_name.h"
#include "serial_com_port.h"
#include "simulated_device.h"
#include "unit_address_spin_box.h"
#include "wait.h"
#include "window_fixture.h"
#include "window_placement.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;
using test::kMissingPort;
using test::waitFor;
using test::WindowAndDevice;

TEST_F(WindowAndDevice, PickedPortIsTheOneConnected)
{
    connectTo({kMissingPort, device.portPath()}, 1);
    EXPECT_EQ(window->comPort().port(), device.portPath());
    EXPECT_EQ(connectCommand()->text(), "&DISCONNECT");
    connectCommand()->trigger();
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
}

TEST_F(WindowAndDevice, AccessKeyFiresConnectAtOnce)
{
    openOnRealPort({}, device.portPath());
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return window->comPort().connected(); }));
    EXPECT_TRUE(boxes->boxes.isEmpty());
}

TEST_F(WindowAndDevice, PickingAPortThatCannotOpenKeepsTheCaption)
{
    // The new port is picked while connected; its name sorts first.
    connectTo({device.portPath(), kMissingPort}, 1);
    QTest::mouseClick(portEntry(0), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 1; }));
    EXPECT_EQ(boxes->boxes, QStringList{title() + "|Unable to open com port (win error code: 2)"});
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_TRUE(portEntry(0)->isChecked());
    EXPECT_EQ(connectCommand()->text(), "&DISCONNECT");

    connectCommand()->trigger();
    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 2; }));
    EXPECT_EQ(boxes->boxes.back(), "Error|Can not open com port!\nClose any application that use " +
                                       kMissingPort + "\nor change Com port.");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowAndDevice, ReadShowsTheDevicesSettings)
{
    device.setAddress(42);
    device.setRateCode(5);
    connectTo({device.portPath()}, 0);
    click("btReadData");
    EXPECT_TRUE(
        waitFor([&] { return addressBox()->text() == "42" && rateList()->currentIndex() == 4; }));
    EXPECT_TRUE(boxes->boxes.isEmpty());
}

TEST_F(WindowAndDevice, WriteIsConfirmedAfterAWrongRateReport)
{
    connectTo({device.portPath()}, 0);
    // A Read's answer shows the line plain: the first report of the frame's bytes is then
    // the device's, never their echo.
    device.setAddress(42);
    click("btReadData");
    ASSERT_TRUE(waitFor([&] { return addressBox()->text() == "42"; }));
    typeAddress(QStringLiteral("7"));
    rateList()->setCurrentIndex(3);
    device.reportRateFor(2, 1);
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 1; }));
    time.advance(std::chrono::seconds{1}); // asks; the wrong rate sends the frame again
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 2; }));
    EXPECT_TRUE(boxes->boxes.isEmpty());
    time.advance(std::chrono::seconds{1});
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    EXPECT_EQ(boxes->boxes, QStringList{"Information|Settings Downloaded."});
    EXPECT_EQ(boxes->icons.front(), QMessageBox::Information);
    EXPECT_EQ(device.address(), 7);
    EXPECT_EQ(device.rateCode(), 4);
    EXPECT_EQ(device.writeFrames(), 2);
    time.advance(std::chrono::seconds{1});
    EXPECT_FALSE(poll->isActive());
}

// The window's write on every kind of line. Whatever the line sends back of the frame and the
// ticks' "^" is not the device: no "Settings Downloaded." from it, no address from it, and on
// a loopback plug the ticks poll on as for a device that never answers.
struct LineCase
{
    const char* name;
    bool echo;
    bool silent;
    bool refusing;
    int oldReports; // reports of the old rate before the device has stored the frame
    int ticks;
    bool downloaded;
    int frames;
    const char* addressShown;
};

class WindowOnLine : public WindowAndDevice, public testing::WithParamInterface<LineCase>
{
protected:
    // Until the device has read all the window sent, and the window all the device (or the
    // line) sent back of it.
    void heardAll()
    {
        ASSERT_TRUE(test::deviceHasReadEverything(device));
        bool seen = false;
        const auto mark = QObject::connect(
            &window->comPort(), &ComPort::received, window.get(),
            [&](std::string_view chunk) { seen |= chunk.find('\x7f') != std::string_view::npos; },
            Qt::DirectConnection);
        device.sendRaw(QByteArray(1, '\x7f')); // no byte the window's splitters make a packet of
        EXPECT_TRUE(waitFor([&] { return seen; }));
        QObject::disconnect(mark);
    }
};

TEST_P(WindowOnLine, OnlyTheDeviceConfirms)
{
    const LineCase& row = GetParam();
    device.setEcho(row.echo);
    device.setSilent(row.silent);
    device.setRefusing(row.refusing);
    device.setRateCode(2); // 2400 bit/s until it takes the frame
    device.reportRateFor(2, row.oldReports);
    connectTo({device.portPath()}, 0);
    typeAddress(QStringLiteral("7"));
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 1; }));
    heardAll();
    EXPECT_TRUE(boxes->boxes.isEmpty()) << "confirmed before any tick";

    for (int tick = 0; tick < row.ticks; ++tick) {
        const int asked = device.readRequests();
        time.advance(std::chrono::seconds{1});
        ASSERT_TRUE(waitFor([&] { return device.readRequests() > asked; }));
        heardAll();
    }
    EXPECT_EQ(boxes->boxes,
              row.downloaded ? QStringList{"Information|Settings Downloaded."} : QStringList{})
        << boxes->boxes.join('\n').toStdString();
    EXPECT_EQ(device.writeFrames(), row.frames);
    EXPECT_EQ(addressBox()->text(), row.addressShown);
    EXPECT_EQ(window->controller().state().WritePending, row.downloaded ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowOnLine,
    testing::Values( // Right after CONNECT the line has not proven itself: the first tick's answer
                     // has the frame's bytes, and only the second tick's tells that it was the
                     // device.
        LineCase{"plain_takes", false, false, false, 0, 2, true, 1, "7"},
        LineCase{"loopback_plug", true, true, false, 0, 3, false, 1, "7"},
        LineCase{"echoing_adapter_takes", true, false, false, 0, 1, true, 1, "7"},
        LineCase{"echoing_adapter_keeps", true, false, true, 0, 2, false, 3, "5"},
        LineCase{"echoing_adapter_slow_to_store", true, false, false, 1, 2, true, 2, "7"}),
    test::RowName{});

TEST_F(WindowAndDevice, ReportsWaitWhileSettingsDownloadedIsOpen)
{
    connectTo({device.portPath()}, 0);
    readOnce();
    QString addressWhileOpen;
    auto& port = dynamic_cast<SerialComPort&>(window->comPort());
    // Looked up here: nothing that may throw runs inside the window's handlers.
    const UnitAddressSpinBox* address = addressBox();
    boxes->whileOpen = [&](const MessageBoxRequest&) {
        device.setAddress(99);
        device.sendReport();
        // The report reaches the port, which holds it while its handler shows the box.
        EXPECT_TRUE(waitFor([&] { return port.heldBytes() == 8; }));
        addressWhileOpen = address->text();
    };
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 1; }));
    time.advance(std::chrono::seconds{1});
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    EXPECT_EQ(boxes->boxes.front(), "Information|Settings Downloaded.");
    EXPECT_EQ(addressWhileOpen, "5"); // what the write set, not yet the 99
    EXPECT_TRUE(waitFor([&] { return addressBox()->text() == "99"; }));
}

TEST_F(WindowAndDevice, VanishedDeviceIsReportedOnce)
{
    connectTo({device.portPath()}, 0);
    device.hangUp(SimulatedDevice::HangUp::CloseMaster);
    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 1; }));
    // Closed on the first error: no second message can follow from the dead line.
    EXPECT_FALSE(window->comPort().connected());
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes->boxes.size(), 1);
    EXPECT_TRUE(
        boxes->boxes.front().startsWith(title() + "|The com port was lost (win error code: "));
    EXPECT_FALSE(window->comPort().connected());
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(child<Timer>("Timer1")->isActive());
}

TEST_F(WindowAndDevice, ExitClosesAndTheWindowReleasesThePort)
{
    connectTo({device.portPath()}, 0);
    child<QAction>("Exit1")->trigger();
    EXPECT_FALSE(window->isVisible());
    window.reset();
    SerialComPort again;
    again.setPort(device.portPath());
    EXPECT_NO_THROW(again.open());
}

} // namespace
} // namespace brenhollow
