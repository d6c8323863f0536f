#include "unit_address_spin_box.h"

#include "payload_number.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QProxyStyle>
#include <algorithm>

namespace brenhollow {
namespace {

// The arrow buttons' auto-repeat timing comes from the style; this one fixes it.
class RepeatTimingStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_SpinBox_ClickAutoRepeatThreshold)
            return UnitAddressSpinBox::kRepeatDelayMs;
        if (hint == SH_SpinBox_ClickAutoRepeatRate)
            return UnitAddressSpinBox::kRepeatIntervalMs;
        if (hint == SH_SpinBox_StepModifier)
            return Qt::NoModifier; // the arrows step by 1, whatever key is held

        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

std::optional<std::int32_t> readNumber(const QString& text)
{
    return payloadToNumber(text.toLatin1().toStdString());
}

} // namespace

UnitAddressSpinBox::UnitAddressSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    auto* style = new RepeatTimingStyle(QApplication::style()->name());
    style->setParent(this);
    setStyle(style);
    lineEdit()->setMaxLength(kMaxLength);
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &UnitAddressSpinBox::announceValue);
}

void UnitAddressSpinBox::announceValue()
{
    const int now = value();
    if (now == m_announced)
        return;
    m_announced = now;
    emit valueChanged(now);
    QAccessibleValueChangeEvent event(this, now);
    QAccessible::updateAccessibility(&event);
}

int UnitAddressSpinBox::value() const
{
    return readNumber(text()).value_or(0);
}

void UnitAddressSpinBox::setValue(int value)
{
    m_lastNumber = std::clamp(value, kMinimum, kMaximum);
    lineEdit()->setText(QString::number(m_lastNumber));
}

void UnitAddressSpinBox::stepBy(int steps)
{
    setValue(value() + steps);
    if (style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

QValidator::State UnitAddressSpinBox::validate(QString&, int&) const
{
    // Pasted text is not filtered; only typing is.
    return QValidator::Acceptable;
}

void UnitAddressSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled UnitAddressSpinBox::stepEnabled() const
{
    // Stepping past an end is pulled back by setValue, as the buttons never grey out.
    return StepUpEnabled | StepDownEnabled;
}

bool UnitAddressSpinBox::acceptsKey(const QKeyEvent& event) const
{
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return false;
    // Ctrl with a letter types a control character (Ctrl+V pastes), whatever text the
    // platform attaches to it.
    if (event.modifiers() & Qt::ControlModifier)
        return true;
    const QString typed = event.text();
    if (typed.isEmpty())
        return true; // arrows, Home, End and the like: not typing
    const QChar c = typed.front();
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return true; // control characters: Backspace, Ctrl+V, Delete...
    if (c.isDigit() && c.unicode() < 0x80)
        return true;
    return c == u'+' || c == u'-' || typed == locale().decimalPoint();
}

void UnitAddressSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (!acceptsKey(*event)) {
        QApplication::beep();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        stepBy(1);
        event->accept();
        return;
    case Qt::Key_Down:
        stepBy(-1);
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->ignore();
        return;
    default:
        QAbstractSpinBox::keyPressEvent(event);
    }
}

int UnitAddressSpinBox::applyLeavingRules()
{
    if (const auto number = readNumber(text())) {
        if (*number > kMaximum || *number < kMinimum)
            setValue(*number);
        else
            m_lastNumber = *number; // in range: the text stays as typed ("007", "+5")
    } else {
        setValue(m_lastNumber);
    }
    return m_lastNumber;
}

void UnitAddressSpinBox::focusOutEvent(QFocusEvent* event)
{
    // A box popping up, another program taking over or the menu opening (a menu command does
    // not move the focus) is not leaving the box: the focus comes back here afterwards.
    const auto reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
        reason == Qt::MenuBarFocusReason) {
        QAbstractSpinBox::focusOutEvent(event);
        return;
    }
    applyLeavingRules();
    QAbstractSpinBox::focusOutEvent(event);
}

void UnitAddressSpinBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace brenhollow
