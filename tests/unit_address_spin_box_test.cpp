/*
 * Drives a UnitAddressSpinBox with keys, clicks, pastes and steps in a shown, active form, and
 * checks both the text it shows and the number value() gives. The two can disagree while the focus
 * is in the box. Tests call typeOver() and then leave() when the settled text matters, and skip
 * leave() to look at the half-typed state.
 */
#include "row_name.h"
#include "unit_address_spin_box.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

// The box beside a button, so the focus has somewhere to go.
class AddressBox : public testing::Test
{
protected:
    AddressBox()
    {
        auto* layout = new QVBoxLayout(&form);
        layout->addWidget(box);
        layout->addWidget(button);
        form.show();
        box->setFocus(Qt::OtherFocusReason);
        // Focus events and hasFocus() need an active window, so each test waits for one here. A
        // constructor cannot use ASSERT, hence EXPECT.
        QApplication::setActiveWindow(&form);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // Empties the box, then sends the keys one by one through its own filter; an empty string
    // leaves it empty and focused.
    void typeOver(const QString& keys)
    {
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, keys);
    }
    void leave() { QTest::mouseClick(button, Qt::LeftButton); }

    // Declared first because box and button take its address as their parent; the form then
    // deletes both.
    QWidget form;
    UnitAddressSpinBox* box = new UnitAddressSpinBox(&form);
    QPushButton* button = new QPushButton(QStringLiteral("Write"), &form);
};

TEST_F(AddressBox, StartsAtZero)
{
    EXPECT_EQ(box->text(), "0");
    EXPECT_EQ(box->value(), 0);
}

struct Typing
{
    const char* name;
    const char* keys;
    const char* shown; // while the focus is in the box
    int read;          // what the controller reads then
    const char* afterLeave;
};

class TypedText : public AddressBox, public testing::WithParamInterface<Typing>
{
};

TEST_P(TypedText, IsReadAndSettledOnLeaving)
{
    // No row types 17, so a 17 after leaving can only be the number held before.
    box->setValue(17);
    typeOver(QString::fromLatin1(GetParam().keys));
    EXPECT_EQ(box->text(), QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(box->value(), GetParam().read);
    leave();
    EXPECT_EQ(box->text(), QString::fromLatin1(GetParam().afterLeave));
}

// Clamping of typed text waits for the focus to leave: 999 shows and reads 999, then settles to
// 255. A number within range keeps its spelling, so 007 does not become 7.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypedText,
    testing::Values(Typing{"plain", "42", "42", 42, "42"},
                    Typing{"letters_refused", "4a2", "42", 42, "42"},
                    Typing{"three_characters_at_most", "1234", "123", 123, "123"},
                    Typing{"above_range_clamped", "999", "999", 999, "255"},
                    Typing{"negative_clamped", "-5", "-5", -5, "0"},
                    Typing{"leading_zeros_kept", "007", "007", 7, "007"},
                    Typing{"plus_kept", "+5", "+5", 5, "+5"},
                    // Not a number: reads 0 while typed, and the last number comes back.
                    Typing{"decimal_point", "1.5", "1.5", 0, "17"},
                    Typing{"sign_alone", "-", "-", 0, "17"}, Typing{"emptied", "", "", 0, "17"}),
    test::RowName{});

TEST_F(AddressBox, LastNumberIsWhatItLastHeld)
{
    typeOver(QStringLiteral("300"));
    leave();
    typeOver(QStringLiteral("1.5"));
    leave();
    EXPECT_EQ(box->text(), "255");
}

// Letters are refused as keys only. The pasted x9yz is just cut to three characters, and x9y is no
// number, so it reads 0.
TEST_F(AddressBox, PasteIsNotFilteredButCut)
{
    QApplication::clipboard()->setText(QStringLiteral("x9yz"));
    typeOver(QString());
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), "x9y");
    EXPECT_EQ(box->value(), 0);
}

TEST_F(AddressBox, EnterIsRefused)
{
    typeOver(QStringLiteral("12"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->text(), "12");
    EXPECT_TRUE(box->hasFocus());
}

TEST_F(AddressBox, ArrowsStepWithinRange)
{
    // Held, an arrow button steps again after 400 ms, then every 100 ms: the timing the style
    // gives the box's own auto-repeat.
    EXPECT_EQ(box->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, box),
              400);
    EXPECT_EQ(box->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, box), 100);
    box->setValue(254);
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(box->text(), "255");
    box->setValue(1);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->text(), "0");
    // Stepping from text that is not a number starts from 0.
    typeOver(QStringLiteral("ab"));
    // Both letters were refused as keys, so the step meets an empty box and gives 0 + 1.
    box->stepBy(1);
    EXPECT_EQ(box->text(), "1");
}

TEST_F(AddressBox, TabSelectsAllAndClickDoesNot)
{
    box->setValue(123);
    // The box already has the focus; without losing it first, setFocus() with the Tab reason would
    // send no focus event.
    button->setFocus();
    box->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(box->findChild<QLineEdit*>()->selectedText(), "123");

    button->setFocus();
    QTest::mouseClick(box->findChild<QLineEdit*>(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->findChild<QLineEdit*>()->selectedText(), "");
}

// Unlike typed text, a set number is clamped at once, with the focus still in the box.
TEST_F(AddressBox, SettingClampsAndShowsPlainDecimal)
{
    box->setValue(300);
    EXPECT_EQ(box->text(), "255");
    box->setValue(-12);
    EXPECT_EQ(box->text(), "0");
}

} // namespace
} // namespace brenhollow
