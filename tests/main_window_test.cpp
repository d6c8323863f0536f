/*
 * Drives the main window through its widgets, menus, keys and accessibility interfaces, and checks
 * what it shows, which message boxes it raises and which bytes reach a fake serial port. The tests
 * build on one window fixture: open() comes first, with the ports to list and sometimes the one to
 * start on, and after it controls are looked up by object name. Boxes and port writes are recorded
 * as they happen, so a test acts and then compares the records. Where polling matters, a manual
 * clock is advanced instead of waiting, which puts ticks and answers at exact milliseconds. The
 * table-driven suites add rows whose name labels the case.
 */
#include "controls.h"
#include "device_input.h"
#include "fake_com_port.h"
#include "fake_line.h"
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
#include <QStatusBar>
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
using test::Window;

// One control as designed: position relative to its parent and size, both before scaling. A width
// of 0 leaves the size unchecked, and an empty text stands for a control that has no caption to
// compare.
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
    // The position below is relative to the parent, so it means something only under the right
    // one.
    EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
    // Each number is scaled and rounded by itself, halves away from zero: at a scale of 1.25 a
    // width of 89 becomes 111 and a height of 22, which is 27.5, becomes 28.
    const auto s = [&](int v) { return static_cast<int>(std::lround(v * window->scale())); };
    EXPECT_EQ(widget->pos(), QPoint(s(row.x), s(row.y)));
    if (row.width > 0) {
        EXPECT_EQ(widget->size(), QSize(s(row.width), s(row.height)));
    }
    // Stays empty for the address box and the rate list, which match none of the casts, and that
    // is what their rows expect.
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
    // The frame's corner is compared, so a title bar or border drawn by the platform counts as
    // part of the window.
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(378, 280));
    EXPECT_EQ(window->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

    // Nothing polls and no port is open until the user asks for it.
    EXPECT_FALSE(child<Timer>("Timer1")->isActive());
    EXPECT_FALSE(window->comPort().connected());

    EXPECT_EQ(rateList()->count(), 6);
    EXPECT_EQ(rateList()->itemText(5), "38400bps");
    EXPECT_EQ(rateList()->currentIndex(), 0);
    EXPECT_FALSE(rateList()->isEditable());
    EXPECT_EQ(addressBox()->text(), "0");

    // The leading blank is part of the panel's text.
    EXPECT_EQ(child<QLabel>("StatusPanel0")->text(), " Version 3.0");
    EXPECT_EQ(child<QLabel>("StatusPanel1")->text(), " Release Date: 2008/06/26");
    EXPECT_EQ(child<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(child<QLabel>("Label1")->font().bold());
    EXPECT_TRUE(child<QLabel>("Label1")->font().underline());
}

// Started by the simulator, the window says where its device stands on the entry of the port
// it stands in for, whole; the status bar keeps its two panels, the date shown whole.
TEST_F(Window, SaysWhereTheSimulatedDeviceIsOnItsPortsEntry)
{
    open({QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}, QStringLiteral("ttyS0"));
    window->showSimulatedDevice(QStringLiteral("ttyS0 (the simulator's terminal /dev/pts/9)"));
    const QList<QRadioButton*> entries = window->findChildren<QRadioButton*>();
    QStringList tips;
    // Text and tip are joined so that each comparison also proves which entry the tip sits on: the
    // device's line must be added to ttyS0 and leave the tip of ttyUSB0 as it was.
    for (QRadioButton* entry : entries)
        tips << entry->text() + u'=' + entry->toolTip();
    EXPECT_TRUE(tips.contains(QStringLiteral("ttyS0=Description: test port\nsimulated device at "
                                             "ttyS0 (the simulator's terminal /dev/pts/9)")))
        << tips.join(u'|').toStdString();
    EXPECT_TRUE(tips.contains(QStringLiteral("ttyUSB0=Description: test port")))
        << tips.join(u'|').toStdString();

    const auto panels = child<QStatusBar>("StatusBar1")->findChildren<QLabel*>();
    ASSERT_EQ(panels.size(), 2);
    auto* release = child<QLabel>("StatusPanel1");
    // A label narrower than its text would cut it, so the width is measured against the text in
    // the label's own font.
    EXPECT_GE(release->width(), release->fontMetrics().horizontalAdvance(release->text()));
}

TEST_F(Window, MenuHasFileAndAConnectCommand)
{
    open({});
    auto* bar = child<QMenuBar>("MainMenu1");
    const auto top = bar->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "&File");
    // The second entry of the bar is the command itself and opens no menu, so a click on it acts
    // at once.
    EXPECT_EQ(top[1], connectCommand());
    EXPECT_EQ(top[1]->text(), "&CONNECT");
    EXPECT_EQ(top[1]->menu(), nullptr);

    const auto items = child<QMenu>("File1")->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->objectName(), "PortSetup2");
    EXPECT_EQ(items[0]->text(), "&Port Setup");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "E&xit");
    // The "&" in a text gives an Alt mnemonic, which does not count as a shortcut of the action.
    for (QAction* action : top + items)
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
}

TEST_F(Window, TabGoesThroughTheControlsInOrder)
{
    open({QStringLiteral("ttyUSB0")});
    // Without an active window the application has no focus widget, and the key presses below
    // would have no target.
    QApplication::setActiveWindow(window.get());
    addressBox()->setFocus(Qt::TabFocusReason);
    for (const char* next : {"cbBaudRate", "btReadData", "btWriteData"}) {
        // The key goes to whatever has the focus now, so each step starts from the control the
        // step before it reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
}

// The ports handed to the window, the order the list must show them in, and the index selected in
// that shown order, -1 for none.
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
    // The starting port is the same for all rows, and it stays the port of the connection even
    // where the list lacks it and selects nothing. In the row with "TTYS0" the entry is selected
    // despite its case, while the port keeps the spelling given here.
    open(GetParam().ports, QStringLiteral("ttyS0"));
    auto* list = child<PortRadioGroup>("ComRadioGroup1");
    EXPECT_EQ(list->names(), GetParam().shown);
    EXPECT_EQ(list->selectedIndex(), GetParam().selected);
    EXPECT_EQ(window->comPort().port(), "ttyS0");
    for (QRadioButton* button : list->buttons())
        EXPECT_EQ(button->toolTip(), "Description: test port");
}

// The last row pins the order as text without regard to case: "ttyusb10" comes between "ttyUSB1"
// and "ttyUSB2", since its "1" is compared with their digit before its length counts.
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
    // A box is recorded as its title, a bar and its text.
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
    // The frame ends in the list index plus one, in three digits: index 3 gives "@000}004", while
    // the untouched list at index 0 gives "}001" in other tests.
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    ASSERT_TRUE(poll->isActive());
    EXPECT_EQ(poll->interval(), std::chrono::milliseconds{1000});
    EXPECT_EQ(fakePort->writes, std::vector<std::string>{"@000}004"});

    // The first ask is due exactly one second after the write: nothing at 999 ms, "^" at 1000 ms,
    // and a second ask at 2000 ms, which makes three writes with the frame.
    time.advance(std::chrono::milliseconds{999});
    EXPECT_EQ(fakePort->writes.size(), 1U);
    time.advance(std::chrono::milliseconds{1});
    EXPECT_EQ(fakePort->writes.back(), "^");
    time.advance(std::chrono::seconds{1});
    EXPECT_EQ(fakePort->writes.size(), 3U);

    // The frame's own bytes where its echo is due, on a line not yet proven: taken for the
    // echo. The next answer, to the second tick, confirms.
    fakePort->receive("@000}004");
    EXPECT_TRUE(boxes->boxes.isEmpty());
    fakePort->receive("@000}004");
    EXPECT_EQ(boxes->boxes, QStringList{"Information|Settings Downloaded."});
    // The tick after the confirmation stops the timer without asking, so the count stays at three.
    time.advance(std::chrono::seconds{1});
    EXPECT_FALSE(poll->isActive());
    EXPECT_EQ(fakePort->writes.size(), 3U) << "asked again after the rate was reported";
}

TEST_F(Window, AddressIsClampedBeforeTheFrameIsBuilt)
{
    open({});
    // CONNECT was not pressed, so no frame reaches the port. The test reads the frame from the
    // controller's state instead, once the box has appeared.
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
    // Pressing Read makes the box accept 17. That is the address it returns to when "1.5" turns
    // out to be no number, and the one the frame then carries.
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
    // The failing open raises a box, which shows that the command ran. Had the focus left the
    // address box on the way, its leaving rules would have replaced "1.5".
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
    // The label has to be tied to the box as a relation, not merely placed above it; the object
    // behind the relation is compared with the real label.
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
        // The accessible value takes the same path of limits as the box: 300 ends as 255 and -3 as
        // 0, and both the text and the value read back must agree.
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
    // The first child is the list of entries, whose own children are the six rates in list order,
    // so child 3 is the entry at index 3.
    QAccessibleInterface* entries = rates->child(0);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->childCount(), 6);
    EXPECT_EQ(entries->child(3)->text(QAccessible::Name), "9600bps");
    // Toggling an entry of the closed list picks it, as a mouse pick does.
    QAccessibleActionInterface* pick = entries->child(3)->actionInterface();
    ASSERT_NE(pick, nullptr);
    // The pick has to reach the combo box itself: its index and its accessible name are both
    // checked afterwards.
    pick->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(rateList()->currentIndex(), 3);
    EXPECT_EQ(rates->text(QAccessible::Name), "9600bps");

    // The headings keep their look.
    for (const char* name : {"Label1", "Label2"}) {
        EXPECT_EQ(child<QLabel>(name)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(child<QLabel>(name)->font().bold() && child<QLabel>(name)->font().underline());
    }
}

TEST_F(Window, HeadingsStayReadableWhenTheThemeTurnsDark)
{
    // The palette belongs to the whole application and outlives this window, so it is kept here
    // and put back below. The checks in between are EXPECTs, which do not return early and so
    // cannot skip the restoring.
    const QPalette before = QApplication::palette();
    open({});
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x42, 0x42, 0x45));
    dark.setColor(QPalette::WindowText, QColor(0xd3, 0xd3, 0xd3));
    QApplication::setPalette(dark);
    for (const char* name : {"Label1", "Label2"}) {
        const QPalette shown = child<QLabel>(name)->palette();
        // On a dark face the exact colour is left open and the contrast with the label's own
        // background is what counts; pure blue is demanded again once the light palette is back.
        EXPECT_GE(contrastRatio(shown.color(QPalette::WindowText), shown.color(QPalette::Window)),
                  4.5)
            << name;
    }
    QApplication::setPalette(before);
    for (const char* name : {"Label1", "Label2"}) {
        EXPECT_EQ(child<QLabel>(name)->palette().color(QPalette::WindowText), QColor(0, 0, 255))
            << "back to pure blue on a light face";
    }
}

TEST_F(Window, AddressChangesAreAnnounced)
{
    open({});
    QSignalSpy changed(addressBox(), &UnitAddressSpinBox::valueChanged);
    typeAddress(QStringLiteral("42"));
    addressBox()->setValue(300);
    ASSERT_FALSE(changed.isEmpty());
    // The last two signals are compared and their total is left open, since typing may announce
    // values on the way to 42. The value announced for 300 is the clamped 255.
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
    // The menu is shown first, so that its rows are laid out before their heights are compared.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->childCount(), 3);
    QAccessibleInterface* line = items->child(1);
    EXPECT_EQ(line->role(), QAccessible::Separator);
    EXPECT_TRUE(line->text(QAccessible::Name).isEmpty());
    // A separator drawn as a plain line takes less height than a row with text.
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

// Indexed by the value of WayIn, so the names must stay in the order of the enumerators. With a
// way added but no name, at() throws instead of reading past the end.
constexpr std::array<const char*, 5> kWayNames{"mouse", "space", "enter", "accessible", "program"};

// GoogleTest finds this function through the enum's namespace when it prints a parameter; without
// it a failing row would not show the way by name.
[[maybe_unused]] void PrintTo(WayIn way, std::ostream* out)
{
    *out << kWayNames.at(static_cast<std::size_t>(way));
}

// What is typed, the frame that must go out, and the text left in the box. The two can differ in
// form: "-5" is sent as 000 and shown as "0", while "042" keeps its leading zero in both.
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
    // An assertion that fails in here ends this helper, not the test that called it; the test
    // checks for itself that something was written.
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
    // Joins both halves of the row, as in "mouse_above_range". The result must be unique in the
    // suite and keep to letters, digits and underscores.
    return std::string(kWayNames.at(static_cast<std::size_t>(std::get<0>(row.param)))) + '_' +
           std::get<1>(row.param).name;
}

TEST_P(WriteWayIn, SendsTheClampedAddressAndTheBoxShowsIt)
{
    const auto& [way, entered] = GetParam();
    open({});
    connectCommand()->trigger();
    // Gives the box a good value to fall back on, which the row with "1.5" expects to be sent and
    // shown.
    addressBox()->setValue(17);
    typeAddress(QString::fromLatin1(entered.typed));
    press(way);
    // Stops here if nothing was sent, because back() on an empty vector is undefined.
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
// state as when the port's read side finds it, and one message, whatever else the chunk held,
// once the port's delivery has returned.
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

    time.advance(std::chrono::seconds{1}); // the tick's ask, which the reports answer
    // Takes effect at the next write, which is the frame sent again. The reports name address 5
    // and rate code 2, while address 0 and code 4 were written, so they call for that resend. Two
    // of them arrive in one chunk, yet one message is expected.
    fakePort->loseDeviceOnWrite = true;
    fakePort->receive("@005}002@005}002");
    // Told after the delivery returned, not inside it.
    EXPECT_TRUE(boxes->boxes.isEmpty());
    // Runs the event loop once, which is when the postponed message is shown.
    QCoreApplication::processEvents();
    EXPECT_EQ(
        boxes->boxes,
        QStringList{title() + QStringLiteral("|WriteFile function failed (win error code: 5)")});
    EXPECT_FALSE(fakePort->connected());
    EXPECT_EQ(connectCommand()->text(), "&CONNECT");
    EXPECT_FALSE(timer->isActive());
    // Losing the device does not drop the write: it stays pending although the timer has stopped.
    EXPECT_EQ(window->controller().state().WritePending, 1);
}

// A loopback plug, its echo on the way or held, when the port closes: DISCONNECT, the adapter
// pulled, or another port picked while connected. What the closed port owed or held never
// comes to anything, and the next port proves itself anew: where a plain line with a device
// that keeps other settings follows, never "Settings Downloaded.".
struct ClosedWhileOwed
{
    const char* name;
    enum class Event
    {
        Disconnect,
        Unplug,
        Switch
    } event;
    int delayMs;   // of the line's echo
    int eventAtMs; // after the Write; the first tick comes at 1000
};

class WindowClosedWhileOwed : public Window, public testing::WithParamInterface<ClosedWhileOwed>
{
};

TEST_P(WindowClosedWhileOwed, NothingIsConfirmed)
{
    const ClosedWhileOwed& row = GetParam();
    using Event = ClosedWhileOwed::Event;
    open({QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")}, QStringLiteral("ttyUSB0"));
    test::FakeLine line(*fakePort, time, {true, false}, std::chrono::milliseconds{row.delayMs});
    connectCommand()->trigger();
    ASSERT_TRUE(fakePort->connected());
    rateList()->setCurrentIndex(3);
    click("btWriteData");
    // With the echo 1500 ms late, an event at 500 ms comes before it. With 100 ms, the echo has
    // already arrived by 500 ms. An event at 1020 ms falls between the first tick's ask at 1000 ms
    // and that ask's echo at 1100 ms.
    time.advance(std::chrono::milliseconds{row.eventAtMs});
    switch (row.event) {
    case Event::Disconnect:
        connectCommand()->trigger();
        break;
    case Event::Unplug:
        fakePort->loseDevice();
        break;
    case Event::Switch:
        QTest::mouseClick(portEntry(1), Qt::LeftButton);
        break;
    }
    // From here on the line no longer echoes and has a device that refuses new settings, so a
    // confirmation could come only from something left over from the closed port.
    line.kind = {false, true};
    line.refuses = true;
    // Long enough for a late echo to fall due: the event at 500 ms plus 3 s reaches 3500 ms, well
    // past the echo's 1500 ms.
    time.advance(3s);
    // The command toggles, so it is used only when the port is closed; on an open one it would
    // disconnect.
    if (!fakePort->connected())
        connectCommand()->trigger();
    ASSERT_TRUE(fakePort->connected());
    click("btReadData");
    time.advance(5s);
    EXPECT_FALSE(boxes->boxes.contains("Information|Settings Downloaded."))
        << boxes->boxes.join('\n').toStdString();
    // The write must be neither confirmed nor forgotten.
    EXPECT_EQ(window->controller().state().WritePending, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WindowClosedWhileOwed,
    testing::Values(
        ClosedWhileOwed{"disconnect_before_the_echo", ClosedWhileOwed::Event::Disconnect, 1500,
                        500},
        ClosedWhileOwed{"disconnect_while_held", ClosedWhileOwed::Event::Disconnect, 100, 500},
        ClosedWhileOwed{"disconnect_during_a_poll", ClosedWhileOwed::Event::Disconnect, 100, 1020},
        ClosedWhileOwed{"unplug_before_the_echo", ClosedWhileOwed::Event::Unplug, 1500, 500},
        ClosedWhileOwed{"unplug_while_held", ClosedWhileOwed::Event::Unplug, 100, 500},
        ClosedWhileOwed{"unplug_during_a_poll", ClosedWhileOwed::Event::Unplug, 100, 1020},
        ClosedWhileOwed{"switch_before_the_echo", ClosedWhileOwed::Event::Switch, 1500, 500},
        ClosedWhileOwed{"switch_while_held", ClosedWhileOwed::Event::Switch, 100, 500},
        ClosedWhileOwed{"switch_during_a_poll", ClosedWhileOwed::Event::Switch, 100, 1020}),
    test::RowName{});

TEST_F(Window, EnterPressesTheFocusedButton)
{
    open({});
    connectCommand()->trigger();
    QApplication::setActiveWindow(window.get());
    // The focus widget that receives the keys below exists only while a window is active, so the
    // test waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    child<QPushButton>("btReadData")->setFocus(Qt::TabFocusReason);
    // Return on the main keys and Enter on the keypad are different key codes, and each must press
    // the button that has the focus.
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
        // The menu bar is a single widget, so the click is aimed at the middle of the File entry's
        // area in it.
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
    }
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    // The first Escape closes the menu, but the focus may still be on the menu bar. A second one
    // is sent just in that case, as it would otherwise go to the address box.
    if (QApplication::focusWidget() != addressBox())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leaves the menu bar
    // Had opening the menu counted as leaving the box, its text would have been clamped to "255".
    EXPECT_EQ(addressBox()->text(), "999");
    EXPECT_TRUE(waitFor([&] { return addressBox()->hasFocus(); }, std::chrono::seconds{1}));
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuOpened, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& row) {
                             // The parameter is a plain bool without a name field, so the row's
                             // name is made here: true opens the menu with Alt+F, false with the
                             // mouse.
                             return std::string(row.param ? "alt_f" : "mouse");
                         });

} // namespace
} // namespace brenhollow
