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
using test::waitFor;

// The real boxes, each in its modal loop. What a test does inside runs from timers that loop
// dispatches; a watchdog ends the loop should the box never be dismissed, so that a fault fails
// the test instead of hanging it.
class RealBox : public testing::Test
{
protected:
    RealBox()
    {
        m_watchdog.setSingleShot(true);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            timedOut = true;
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        m_watchdog.start(std::chrono::seconds{20});
    }
    // Runs @p inside once a box is shown, from the box's own loop.
    void whenShown(std::function<void(QMessageBox&)> inside) { m_shown.inside = std::move(inside); }

    bool timedOut = false;

private:
    // Hears every box as it is shown.
    struct ShownBoxes : QObject
    {
        ShownBoxes() { qApp->installEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (box && event->type() == QEvent::Show && inside) {
                QTimer::singleShot(0, box, [this, box] {
                    if (inside)
                        inside(*box);
                });
            }
            return false;
        }
        std::function<void(QMessageBox&)> inside;
    };

    ShownBoxes m_shown;
    QTimer m_watchdog;
};

struct DismissKey
{
    const char* name;
    int key; // 0: the title bar's close
};

class RealBoxDismissed : public RealBox, public testing::WithParamInterface<DismissKey>
{
};

TEST_P(RealBoxDismissed, HasOneModalOkThatEnterEscAndCloseAllPress)
{
    QStringList buttons;
    bool okIsDefaultAndEscape = false;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::TextFormat format = Qt::AutoText;
    whenShown([&](QMessageBox& box) {
        for (const auto* button : box.buttons())
            buttons << button->text();
        okIsDefaultAndEscape = box.defaultButton() == box.escapeButton() &&
                               box.escapeButton() == box.buttons().value(0);
        modality = box.windowModality();
        format = box.textFormat();
        if (GetParam().key == 0)
            box.close();
        else
            QTest::keyClick(&box, static_cast<Qt::Key>(GetParam().key));
    });
    showMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                   QStringLiteral("<b>COM1</b>\rnext"));
    EXPECT_FALSE(timedOut) << "the box was not dismissed";
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_TRUE(okIsDefaultAndEscape);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(format, Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Ways, RealBoxDismissed,
                         testing::Values(DismissKey{"enter", Qt::Key_Enter},
                                         DismissKey{"return", Qt::Key_Return},
                                         DismissKey{"escape", Qt::Key_Escape},
                                         DismissKey{"close", 0}),
                         test::RowName{});

// While "Settings Downloaded." stands, its loop goes on ticking (a tick's "^" goes out) and
// reading the port; the report that came meanwhile is applied once the box is dismissed. Real
// ticks, a second apart: only the watchdog bounds the wait.
TEST_F(RealBox, LoopKeepsDispatchingTicksAndPortEventsWhileABoxStands)
{
    SimulatedDevice device;
    auto port = std::make_unique<SerialComPort>();
    port->setPort(device.portPath());
    TForm1 window(QList<SerialPortEntry>{}, std::move(port), QStringLiteral("Brenhollow"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::control<QAction>(window, "Connect1")->trigger();
    ASSERT_TRUE(window.comPort().connected());

    bool askedWhileOpen = false;
    QMessageBox* shown = nullptr;
    QObject::connect(&device, &SimulatedDevice::exchanged,
                     [&](const QByteArray& received, const QByteArray& sent) {
                         if (!shown)
                             return;
                         askedWhileOpen |= received.contains('^');
                         if (askedWhileOpen && !sent.isEmpty())
                             QTimer::singleShot(0, shown,
                                                [&] { QTest::keyClick(shown, Qt::Key_Enter); });
                     });
    auto* rates = test::control<QComboBox>(window, "cbBaudRate");
    whenShown([&](QMessageBox& box) {
        shown = &box;
        device.setAddress(77);
        // Another rate picked meanwhile (by an automation tool): the next tick asks again.
        rates->setCurrentIndex(2);
    });
    // The write is confirmed at the first tick; the box comes from the report's handler.
    QTest::mouseClick(test::control<QPushButton>(window, "btWriteData"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown != nullptr; }, std::chrono::seconds{20}));
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == nullptr; },
                        std::chrono::seconds{20}));
    EXPECT_FALSE(timedOut) << "no tick went out while the box stood";
    EXPECT_TRUE(askedWhileOpen);
    auto* address = test::control<UnitAddressSpinBox>(window, "seUnitAddress");
    EXPECT_TRUE(waitFor([&] { return address->text() == "77"; }))
        << "the report that came while the box stood was lost";
}

} // namespace
} // namespace brenhollow
