/*
 * Shows the serial ports as radio buttons and keeps the checked one in step with the bound port. A
 * user's pick travels from the button group's signal to picked(), which renames the port and, if
 * it was open, reopens it under the new name. The same signal fires when code checks a button, so
 * a null m_port marks the times when a toggle must change nothing. Until bind() is called, picks
 * have no effect on a port.
 */
#include "port_radio_group.h"

#include "com_port.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <algorithm>
#include <utility>

namespace brenhollow {

PortRadioGroup::PortRadioGroup(const QString& caption, QList<SerialPortEntry> entries,
                               QWidget* parent)
    : QGroupBox(caption, parent), m_entries(std::move(entries)), m_group(new QButtonGroup(this))
{
    // Sorted before the buttons exist: each button's id is its index in m_entries, so a later
    // reordering would make a pick name the wrong port.
    sortByName(m_entries);
    for (int i = 0; i < m_entries.size(); ++i) {
        auto* button = new QRadioButton(m_entries[i].name, this);
        button->setToolTip(m_entries[i].details);
        m_group->addButton(button, i);
    }
    // A change of selection toggles two buttons, the old one off and the new one on; only the
    // latter is a pick.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            picked(id);
    });
    arrangeButtons();
}

// The guard must run its work before returning, because picked() hands it a lambda that refers to
// picked()'s own locals.
void PortRadioGroup::bind(ComPort& port, Guard guard)
{
    m_port = nullptr;
    showPort(port.port()); // the start-up selection only mirrors the port; it applies nothing
    m_port = &port;
    m_guard = std::move(guard);
}

void PortRadioGroup::addNote(const QString& name, const QString& note)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QString& details = m_entries[i].details;
        details = details.isEmpty() ? note : details + u'\n' + note;
        m_group->button(i)->setToolTip(details);
    }
}

QStringList PortRadioGroup::names() const
{
    QStringList list;
    for (const auto& entry : m_entries)
        list << entry.name;
    return list;
}

// Gives -1 when no button is checked, as after showing a port that is not in the list.
int PortRadioGroup::selectedIndex() const
{
    return m_group->checkedId();
}

QList<QRadioButton*> PortRadioGroup::buttons() const
{
    QList<QRadioButton*> list;
    for (QAbstractButton* button : m_group->buttons())
        list << static_cast<QRadioButton*>(button);
    return list;
}

void PortRadioGroup::picked(int index)
{
    if (!m_port)
        return;
    ComPort& port = *m_port;
    const QString name = m_entries[index].name;
    if (!port.connected()) {
        port.setPort(name);
        return;
    }
    // The old device is closed under its own name first, so that after any failure the name,
    // the list and the open device agree: Read and Write never reach a device not shown.
    m_guard([&] {
        try {
            port.close();
        } catch (...) {
            // Example: moving from A to B, a failed close that leaves A open puts the selection
            // back on A; one that leaves the port closed keeps B as the name. Either way the
            // rethrow skips open().
            if (port.connected())
                showPort(port.port()); // still open on the old device: the list says so
            else
                port.setPort(name);
            throw;
        }
        port.setPort(name);
        port.open();
    });
}

void PortRadioGroup::showPort(const QString& name)
{
    // The toggles arrive inside setChecked(), so picked() sees null and returns. The previous
    // value is put back at the end, which during bind() is still null.
    ComPort* const port = std::exchange(m_port, nullptr); // showing is not picking
    const auto listed = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const auto& entry) {
        return entry.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (listed != m_entries.cend()) {
        m_group->button(static_cast<int>(listed - m_entries.cbegin()))->setChecked(true);
    } else if (QAbstractButton* checked = m_group->checkedButton()) {
        m_group->setExclusive(false); // an exclusive group cannot show "none" otherwise
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
    m_port = port;
}

void PortRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    arrangeButtons();
}

void PortRadioGroup::arrangeButtons()
{
    const auto list = m_group->buttons();
    if (list.isEmpty())
        return;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect area =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const int left = area.left() + 6;
    const int width = std::max(0, area.right() - left);
    const int count = static_cast<int>(list.size());
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing spreads the remainder and makes each bottom the next top: a
        // height of 100 for 3 buttons gives edges 0, 33, 66 and 100, with no gap.
        const int top = area.top() + area.height() * i / count;
        const int bottom = area.top() + area.height() * (i + 1) / count;
        list[i]->setGeometry(left, top, width, bottom - top);
    }
}

} // namespace brenhollow
