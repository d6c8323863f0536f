#pragma once

#include "controls.h"
#include "fake_com_port.h"
#include "lock_files.h"
#include "main_window.h"
#include "manual_time.h"
#include "port_radio_group.h"
#include "recorded_boxes.h"
#include "serial_com_port.h"
#include "simulated_device.h"
#include "unit_address_spin_box.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace brenhollow::test {

const QString kMissingPort = QStringLiteral("/dev/brenhollow-test-no-such-port");

inline QList<SerialPortEntry> entries(const QStringList& names)
{
    QList<SerialPortEntry> list;
    for (const auto& name : names)
        list.append({name, QStringLiteral("Description: test port")});
    return list;
}

// The window on the offscreen platform, on a fake port; the tests with a device give it the
// real port on a pseudo-terminal. No test opens a port of the machine.
class Window : public testing::Test
{
protected:
    void open(const QStringList& ports, const QString& portName = kMissingPort)
    {
        auto port = std::make_unique<FakeComPort>();
        port->setPort(portName);
        fakePort = port.get();
        openWith(ports, std::move(port));
    }
    void openWith(const QStringList& ports, std::unique_ptr<ComPort> port)
    {
        auto recorder = std::make_unique<RecordedBoxes>();
        boxes = recorder.get();
        auto timer = time.makeTimer(TimeSource::Kind::Repeating);
        poll = static_cast<ManualTimer*>(timer.get());
        window = std::make_unique<TForm1>(entries(ports), std::move(port), title(),
                                          WindowServices{std::move(recorder), std::move(timer)});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T* child(const char* name) const { return control<T>(*window, name); }
    QAction* connectCommand() const { return child<QAction>("Connect1"); }
    UnitAddressSpinBox* addressBox() const { return child<UnitAddressSpinBox>("seUnitAddress"); }
    QComboBox* rateList() const { return child<QComboBox>("cbBaudRate"); }
    QRadioButton* portEntry(int index) const
    {
        return child<PortRadioGroup>("ComRadioGroup1")->buttons().at(index);
    }
    void click(const char* button)
    {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }
    void typeAddress(const QString& text)
    {
        // A box that was open took the window's activation with it.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        addressBox()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(addressBox(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(addressBox(), text);
    }
    static QString title() { return QStringLiteral("Brenhollow"); }

    // Ticks come when the test moves this time on; the window's boxes are recorded.
    ManualTime time;
    std::unique_ptr<TForm1> window;
    RecordedBoxes* boxes = nullptr;  // owned by the window
    ManualTimer* poll = nullptr;     // the window's Timer1
    FakeComPort* fakePort = nullptr; // owned by the window
};

// The window on the real port, with a simulated device on a pseudo-terminal.
class WindowAndDevice : public Window
{
protected:
    void openOnRealPort(const QStringList& ports, const QString& portName = kMissingPort)
    {
        auto port = std::make_unique<SerialComPort>();
        port->setPort(portName);
        openWith(ports, std::move(port));
    }
    void connectTo(const QStringList& ports, int pick)
    {
        openOnRealPort(ports);
        QTest::mouseClick(portEntry(pick), Qt::LeftButton);
        ASSERT_TRUE(portEntry(pick)->isChecked());
        connectCommand()->trigger();
        ASSERT_TRUE(window->comPort().connected()) << boxes->boxes.join('\n').toStdString();
    }

    // A Read the device answers shows the line plain, so that the report at a write's first
    // tick confirms it.
    void readOnce()
    {
        const int asked = device.readRequests();
        click("btReadData");
        ASSERT_TRUE(waitFor([&] {
            return device.readRequests() > asked &&
                   addressBox()->text() == QString::number(device.address());
        }));
    }

    // The window first, which releases the port; then whatever lock a failed test left.
    void TearDown() override { window.reset(); }

    SimulatedDevice device;
    LockFileCleanup lock{machineLockFile(device.portPath())};
};

} // namespace brenhollow::test
