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

using test::waitFor;

const QString kMissingPort = QStringLiteral("/dev/brenhollow-test-no-such-port");

QList<SerialPortEntry> entries(const QStringList& names)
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
        auto port = std::make_unique<test::FakeComPort>();
        port->setPort(portName);
        fakePort = port.get();
        openWith(ports, std::move(port));
    }
    void openWith(const QStringList& ports, std::unique_ptr<ComPort> port)
    {
        auto recorder = std::make_unique<test::RecordedBoxes>();
        boxes = recorder.get();
        auto timer = time.makeTimer(TimeSource::Kind::Repeating);
        poll = static_cast<test::ManualTimer*>(timer.get());
        window =
            std::make_unique<TForm1>(entries(ports), std::move(port), title(),
                                     WindowServices{std::move(recorder), std::move(timer), &time});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T* child(const char* name) const
    {
        return test::control<T>(*window, name);
    }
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
    test::ManualTime time;
    std::unique_ptr<TForm1> window;
    test::RecordedBoxes* boxes = nullptr;  // owned by the window
    test::ManualTimer* poll = nullptr;     // the window's Timer1
    test::FakeComPort* fakePort = nullptr; // owned by the window
};

struct Control
{
    const char* name;
    const char* parent;
    int x, y, width, height;
    const char* text;
};

class ControlLayout : public Window, public testing::WithParamInterface<Control>
{
};

TEST_P(ControlLayout, SitsWhereDesigned)
{
    open({QStringLiteral("ttyUSB0")});
    const auto& row = GetParam();
    auto* widget = child<QWidget>(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
    const auto s = [&](int v) { return static_cast<int>(std::lround(v * window->scale())); };
    EXPECT_EQ(widget->pos(), QPoint(s(row.x), s(row.y)));
    if (row.width > 0) {
        EXPECT_EQ(widget->size(), QSize(s(row.width), s(row.height)));
    }
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        text = group->title();
    EXPECT_EQ(text, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlLayout,
    testing::Values(Control{"ComRadioGroup1", "Panel1", 24, 24, 81, 121, "Comm Port"},
                    Control{"Label1", "Panel2", 24, 24, 0, 0, "Unit Address"},
                    Control{"seUnitAddress", "Panel2", 24, 40, 89, 22, ""},
                    Control{"Label2", "Panel2", 24, 88, 0, 0, "Bus Baud Rate"},
                    Control{"cbBaudRate", "Panel2", 24, 104, 89, 21, ""},
                    Control{"btReadData", "Panel2", 8, 136, 75, 25, "Read"},
                    Control{"btWriteData", "Panel2", 88, 136, 75, 25, "Write"}),
    test::RowName{});

TEST_F(Window, StartsAsDesigned)
{
    open({QStringLiteral("ttyUSB0")});
    EXPECT_EQ(window->objectName(), "Form1");
    EXPECT_EQ(window->windowTitle(), "Varnolt - Brenhollow");
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(378, 280));
    EXPECT_EQ(window->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

    EXPECT_FALSE(child<Timer>("Timer1")->isActive());
    EXPECT_FALSE(window->comPort().connected());

    EXPECT_EQ(rateList()->count(), 6);
    EXPECT_EQ(rateList()->itemText(5), "38400bps");
    EXPECT_EQ(rateList()->currentIndex(), 0);
    EXPECT_FALSE(rateList()->isEditable());
    EXPECT_EQ(addressBox()->text(), "0");

    EXPECT_EQ(child<QLabel>("StatusPanel0")->text(), " Version 3.0");
    EXPECT_EQ(child<QLabel>("StatusPanel1")->text(), " Release Date: 2008/06/26");
    EXPECT_EQ(child<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(child<QLabel>("Label1")->font().bold());
    EXPECT_TRUE(child<QLabel>("Label1")->font().underline());
}

TEST_F(Window, MenuHasFileAndAConnectCommand)
{
    open({});
    auto* bar = child<QMenuBar>("MainMenu1");
    const auto top = bar->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "&File");
    EXPECT_EQ(top[1], connectCommand());
    EXPECT_EQ(top[1]->text(), "&CONNECT");
    EXPECT_EQ(top[1]->menu(), nullptr);

    const auto items = child<QMenu>("File1")->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->objectName(), "PortSetup2");
    EXPECT_EQ(items[0]->text(), "&Port Setup");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "E&xit");
    for (QAction* action : top + items)
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
}

TEST_F(Window, TabGoesThroughTheControlsInOrder)
{
    open({QStringLiteral("ttyUSB0")});
    QApplication::setActiveWindow(window.get());
    addressBox()->setFocus(Qt::TabFocusReason);
    for (const char* next : {"cbBaudRate", "btReadData", "btWriteData"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
}

struct PortList
{
    const char* name;
    QStringList ports;
    QStringList shown;
    int selected;
};

class PortListAtStart : public Window, public testing::WithParamInterface<PortList>
{
};

TEST_P(PortListAtStart, IsSortedAndSelectsThePortByName)
{
    open(GetParam().ports, QStringLiteral("ttyS0"));
    auto* list = child<PortRadioGroup>("ComRadioGroup1");
    EXPECT_EQ(list->names(), GetParam().shown);
    EXPECT_EQ(list->selectedIndex(), GetParam().selected);
    EXPECT_EQ(window->comPort().port(), "ttyS0");
    for (QRadioButton* button : list->buttons())
        EXPECT_EQ(button->toolTip(), "Description: test port");
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortListAtStart,
    testing::Values(PortList{"default_listed_third",
                             {"ttyUSB0", "ttyS0", "ttyAMA0", "ttyACM0"},
                             {"ttyACM0", "ttyAMA0", "ttyS0", "ttyUSB0"},
                             2},
                    PortList{"case_ignored", {"TTYS0", "ttyACM0"}, {"ttyACM0", "TTYS0"}, 1},
                    PortList{"not_listed", {"ttyUSB0"}, {"ttyUSB0"}, -1},
                    PortList{"no_ports", {}, {}, -1},
                    PortList{"text_order_not_numeric",
                             {"ttyUSB2", "ttyusb10", "ttyUSB1"},
                             {"ttyUSB1", "ttyusb10", "ttyUSB2"},
                             -1}),
    test::RowName{});

TEST_F(Window, BoxesHaveOneOk)
{
    open({});
    click("btReadData");
    EXPECT_EQ(boxes->boxes, QStringList{"Error|Click on CONNECT first!"});
    EXPECT_EQ(boxes->icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
    EXPECT_EQ(boxes->buttons, QStringList{"OK"});
}

// The polling, tick by tick: once a second while a write waits, stopped by the first tick after
// the device reported the rate that was written.
TEST_F(Window, PollsOnceASecondUntilTheWrittenRateIsReported)
{
    open({QStringLiteral("ttyUSB0")}, QStringLiteral("ttyUSB0"));
    connectCommand()->trigger();
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    ASSERT_TRUE(poll->isActive());
    EXPECT_EQ(poll->interval(), std::chrono::milliseconds{1000});
    EXPECT_EQ(fakePort->writes, std::vector<std::string>{"@000}004"});

    time.advance(std::chrono::milliseconds{999});
    EXPECT_EQ(fakePort->writes.size(), 1U);
    time.advance(std::chrono::milliseconds{1});
    EXPECT_EQ(fakePort->writes.back(), "^");
    time.advance(std::chrono::seconds{1});
    EXPECT_EQ(fakePort->writes.size(), 3U);

    fakePort->receive("@000}004");
    EXPECT_EQ(boxes->boxes, QStringList{"Information|Settings Downloaded."});
    time.advance(std::chrono::seconds{1});
    EXPECT_FALSE(poll->isActive());
    EXPECT_EQ(fakePort->writes.size(), 3U) << "asked again after the rate was reported";
}

TEST_F(Window, AddressIsClampedBeforeTheFrameIsBuilt)
{
    open({});
    typeAddress(QStringLiteral("999"));
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    EXPECT_EQ(addressBox()->text(), "255");
    EXPECT_EQ(window->controller().state().WriteCommand, "@255}001");
}

TEST_F(Window, WriteSendsWhatTheBoxShowsWhenTextIsNoNumber)
{
    open({});
    typeAddress(QStringLiteral("17"));
    click("btReadData");
    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 1; }));
    typeAddress(QStringLiteral("1.5"));
    click("btWriteData");
    ASSERT_TRUE(waitFor([&] { return boxes->boxes.size() == 2; }));
    EXPECT_EQ(addressBox()->text(), "17");
    EXPECT_EQ(window->controller().state().WriteCommand, "@017}001");
}

TEST_F(Window, MenuCommandDoesNotMoveTheFocus)
{
    open({}, kMissingPort);
    fakePort->failOpen = true;
    typeAddress(QStringLiteral("1.5"));
    connectCommand()->trigger();
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes.isEmpty(); }));
    EXPECT_EQ(addressBox()->text(), "1.5");
}

// What a screen reader or an automation tool finds, asked in process: no accessibility bus.
TEST_F(Window, ControlsAreNamedAndTheAddressIsAValue)
{
    open({});
    QAccessibleInterface* address = QAccessible::queryAccessibleInterface(addressBox());
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->role(), QAccessible::SpinBox);
    EXPECT_EQ(address->text(QAccessible::Name), "Unit Address");
    const auto labels = address->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->object(), child<QLabel>("Label1"));

    QAccessibleValueInterface* value = address->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 255);
    addressBox()->setValue(42);
    EXPECT_EQ(value->currentValue().toInt(), 42);
    // Setting it is setting the address by program: clamped, plain decimal.
    for (const auto& [set, shown] : {std::pair{300, "255"}, {-3, "0"}, {7, "7"}}) {
        value->setCurrentValue(set);
        EXPECT_EQ(addressBox()->text(), shown) << set;
        EXPECT_EQ(value->currentValue().toInt(), QString::fromLatin1(shown).toInt());
    }

    // The rate list as the desktop presents a drop-down list: named by its current entry,
    // headed by its label, its entries as children. (What the bus shows is the bus test's.)
    QAccessibleInterface* rates = QAccessible::queryAccessibleInterface(rateList());
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->role(), QAccessible::ComboBox);
    EXPECT_EQ(rates->text(QAccessible::Name), "1200bps");
    const auto rateLabels = rates->relations(QAccessible::Label);
    ASSERT_EQ(rateLabels.size(), 1);
    EXPECT_EQ(rateLabels.front().first->object(), child<QLabel>("Label2"));
    QAccessibleInterface* entries = rates->child(0);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->childCount(), 6);
    EXPECT_EQ(entries->child(3)->text(QAccessible::Name), "9600bps");
    // Toggling an entry of the closed list picks it, as a mouse pick does.
    QAccessibleActionInterface* pick = entries->child(3)->actionInterface();
    ASSERT_NE(pick, nullptr);
    pick->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(rateList()->currentIndex(), 3);
    EXPECT_EQ(rates->text(QAccessible::Name), "9600bps");

    // The headings keep their look.
    for (const char* name : {"Label1", "Label2"}) {
        EXPECT_EQ(child<QLabel>(name)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(child<QLabel>(name)->font().bold() && child<QLabel>(name)->font().underline());
    }
}

// The headings' blue on the faces palettes give: the design's on a light face, readable on
// any (WCAG's 4.5:1).
struct FaceCase
{
    const char* name;
    QColor face;
    bool designBlue;
};

TEST(Headings, ReadOnEveryFace)
{
    const std::vector<FaceCase> rows{{"classic_face", QColor(0xf0, 0xf0, 0xf0), true},
                                     {"white", QColor(Qt::white), true},
                                     {"fusion_light", QColor(0xef, 0xef, 0xef), true},
                                     {"qt6ct_darker", QColor(0x42, 0x42, 0x45), false},
                                     {"black", QColor(Qt::black), false},
                                     {"mid_grey", QColor(0x80, 0x80, 0x80), false},
                                     {"dark_blue", QColor(0x10, 0x10, 0x60), false}};
    for (const FaceCase& row : rows) {
        const QColor heading = headingColour(row.face);
        EXPECT_GE(contrastRatio(heading, row.face), 4.5) << row.name;
        EXPECT_EQ(heading == QColor(0, 0, 255), row.designBlue) << row.name;
    }
    // As WCAG gives them.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0, 0, 255), QColor(0x42, 0x42, 0x45)), 1.17, 0.01);
}

TEST_F(Window, HeadingsStayReadableWhenTheThemeTurnsDark)
{
    const QPalette before = QApplication::palette();
    open({});
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x42, 0x42, 0x45));
    dark.setColor(QPalette::WindowText, QColor(0xd3, 0xd3, 0xd3));
    QApplication::setPalette(dark);
    for (const char* name : {"Label1", "Label2"}) {
        const QPalette shown = child<QLabel>(name)->palette();
        EXPECT_GE(contrastRatio(shown.color(QPalette::WindowText), shown.color(QPalette::Window)),
                  4.5)
            << name;
    }
    QApplication::setPalette(before);
    for (const char* name : {"Label1", "Label2"}) {
        EXPECT_EQ(child<QLabel>(name)->palette().color(QPalette::WindowText), QColor(0, 0, 255))
            << "back to the design's blue on a light face";
    }
}

TEST_F(Window, AddressChangesAreAnnounced)
{
    open({});
    QSignalSpy changed(addressBox(), &UnitAddressSpinBox::valueChanged);
    typeAddress(QStringLiteral("42"));
    addressBox()->setValue(300);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toInt(), 255);
    EXPECT_EQ(changed.at(changed.size() - 2).at(0).toInt(), 42);
}

TEST_F(Window, FileMenuSeparatorIsAPlainLine)
{
    open({});
    auto* separator = child<QAction>("N1");
    ASSERT_NE(separator, nullptr);
    EXPECT_TRUE(separator->isSeparator());
    EXPECT_TRUE(separator->text().isEmpty());
    auto* menu = child<QMenu>("File1");
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->childCount(), 3);
    QAccessibleInterface* line = items->child(1);
    EXPECT_EQ(line->role(), QAccessible::Separator);
    EXPECT_TRUE(line->text(QAccessible::Name).isEmpty());
    EXPECT_LT(menu->actionGeometry(separator).height(),
              menu->actionGeometry(child<QAction>("Exit1")).height());
    menu->hide();
}

// However Write is pressed, the frame carries what the box shows after its leaving rules.
enum class WayIn
{
    MouseClick,
    SpaceKey,
    EnterKey,
    AccessiblePress,
    ProgramClick
};

constexpr std::array<const char*, 5> kWayNames{"mouse", "space", "enter", "accessible", "program"};

[[maybe_unused]] void PrintTo(WayIn way, std::ostream* out)
{
    *out << kWayNames.at(static_cast<std::size_t>(way));
}

struct Entered
{
    const char* name;
    const char* typed;
    const char* frame;
    const char* shown;
};

class WriteWayIn : public Window, public testing::WithParamInterface<std::tuple<WayIn, Entered>>
{
protected:
    void press(WayIn way)
    {
        auto* write = child<QPushButton>("btWriteData");
        switch (way) {
        case WayIn::MouseClick:
            QTest::mouseClick(write, Qt::LeftButton);
            break;
        case WayIn::SpaceKey: // sent to the button, the focus left where it was
            QTest::keyClick(write, Qt::Key_Space);
            break;
        case WayIn::EnterKey:
            QTest::keyClick(write, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case WayIn::AccessiblePress: {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(write);
            ASSERT_NE(button, nullptr);
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            ASSERT_TRUE(waitFor([&] { return !fakePort->writes.empty(); })); // Qt animates it
            break;
        }
        case WayIn::ProgramClick:
            write->click();
            break;
        }
    }
};

std::string wayInName(const testing::TestParamInfo<std::tuple<WayIn, Entered>>& row)
{
    return std::string(kWayNames.at(static_cast<std::size_t>(std::get<0>(row.param)))) + '_' +
           std::get<1>(row.param).name;
}

TEST_P(WriteWayIn, SendsTheClampedAddressAndTheBoxShowsIt)
{
    const auto& [way, entered] = GetParam();
    open({});
    connectCommand()->trigger();
    addressBox()->setValue(17);
    typeAddress(QString::fromLatin1(entered.typed));
    press(way);
    ASSERT_FALSE(fakePort->writes.empty()) << boxes->boxes.join('\n').toStdString();
    EXPECT_EQ(fakePort->writes.back(), entered.frame);
    EXPECT_EQ(addressBox()->text(), entered.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WriteWayIn,
    testing::Combine(testing::Values(WayIn::MouseClick, WayIn::SpaceKey, WayIn::EnterKey,
                                     WayIn::AccessiblePress, WayIn::ProgramClick),
                     testing::Values(Entered{"above_range", "999", "@255}001", "255"},
                                     Entered{"negative", "-5", "@000}001", "0"},
                                     Entered{"not_a_number", "1.5", "@017}001", "17"},
                                     Entered{"in_range", "042", "@042}001", "042"})),
    wayInName);

// Sending the frame again in answer to a report is what finds the device gone: the same lost
// state as when the port's read side finds it, and one message, whatever else the chunk held.
TEST_F(Window, ResendThatFindsTheDeviceGoneEndsInTheLostState)
{
    open({QStringLiteral("ttyUSB0")}, QStringLiteral("ttyUSB0"));
    connectCommand()->trigger();
    ASSERT_TRUE(fakePort->connected());
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    ASSERT_EQ(fakePort->writes.size(), 1U);
    auto* timer = child<Timer>("Timer1");
    ASSERT_TRUE(timer->isActive());

    fakePort->loseDeviceOnWrite = true;
    fakePort->receive("@005}002@005}002");
    EXPECT_EQ(
        boxes->boxes,
        QStringList{title() + QStringLiteral("|WriteFile function failed (win error code: 5)")});
    EXPECT_FALSE(fakePort->connected());
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(window->controller().state().WritePending, 1);
}

TEST_F(Window, EnterPressesTheFocusedButton)
{
    open({});
    connectCommand()->trigger();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    child<QPushButton>("btReadData")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(fakePort->writes, std::vector<std::string>{"^"});
    child<QPushButton>("btWriteData")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(fakePort->writes.size(), 2U);
    EXPECT_TRUE(boxes->boxes.isEmpty());
}

class MenuOpened : public Window, public testing::WithParamInterface<bool>
{
};

TEST_P(MenuOpened, DoesNotLeaveTheAddressBox)
{
    open({});
    typeAddress(QStringLiteral("999"));
    auto* menu = child<QMenu>("File1");
    ASSERT_NE(menu, nullptr);
    if (GetParam()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    } else {
        auto* bar = child<QMenuBar>("MainMenu1");
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
    }
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    if (QApplication::focusWidget() != addressBox())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leaves the menu bar
    EXPECT_EQ(addressBox()->text(), "999");
    EXPECT_TRUE(waitFor([&] { return addressBox()->hasFocus(); }, std::chrono::seconds{1}));
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuOpened, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "alt_f" : "mouse");
                         });

struct Screen
{
    const char* name;
    QRect available;
    QSize frame; // the designed outer size as scaled for the screen
    QPoint placed;
};

class Placement : public testing::TestWithParam<Screen>
{
};

TEST_P(Placement, WholeFrameInsideTheWorkArea)
{
    const auto& row = GetParam();
    EXPECT_EQ(placeInside(QRect(QPoint(378, 280), row.frame), row.available), row.placed);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Placement,
    testing::Values(Screen{"full_hd", {0, 0, 1920, 1040}, {333, 253}, {378, 280}},
                    Screen{"xga_scale_1", {0, 0, 1024, 768}, {333, 253}, {378, 280}},
                    Screen{"xga_scale_1_5", {0, 0, 1024, 768}, {500, 380}, {378, 280}},
                    Screen{"xga_scale_1_5_with_panel", {0, 0, 1024, 728}, {500, 460}, {378, 268}},
                    Screen{"xga_scale_2", {0, 0, 1024, 768}, {666, 506}, {358, 262}},
                    Screen{"xga_at_144_dpi", {0, 27, 1024, 741}, {500, 500}, {378, 268}},
                    Screen{"second_screen_right", {1920, 0, 1024, 768}, {333, 253}, {1920, 280}},
                    Screen{"larger_than_the_screen", {0, 32, 640, 448}, {666, 506}, {0, 32}}),
    test::RowName{});

// Everything below talks to a simulated device on a pseudo-terminal.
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

    // The window first, which releases the port; then whatever lock a failed test left.
    void TearDown() override { window.reset(); }

    SimulatedDevice device;
    test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
};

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
        time.advance(EchoFilter::kEchoWindow); // what the tick's "^" decides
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
    testing::Values(LineCase{"plain_takes", false, false, false, 0, 1, true, 1, "7"},
                    LineCase{"loopback_plug", true, true, false, 0, 3, false, 1, "7"},
                    LineCase{"echoing_adapter_takes", true, false, false, 0, 1, true, 1, "7"},
                    LineCase{"echoing_adapter_keeps", true, false, true, 0, 2, false, 3, "5"},
                    LineCase{"echoing_adapter_slow_to_store", true, false, false, 1, 2, true, 2,
                             "7"}),
    test::RowName{});

TEST_F(WindowAndDevice, ReportsWaitWhileSettingsDownloadedIsOpen)
{
    connectTo({device.portPath()}, 0);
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
    EXPECT_EQ(addressWhileOpen, "0"); // what the write set, not yet the 99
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
