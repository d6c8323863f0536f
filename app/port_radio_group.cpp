#include "port_radio_group.h"

#include "com_port.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace brenhollow {

PortRadioGroup::PortRadioGroup(const QString& caption, QList<SerialPortEntry> entries,
                               QWidget* parent)
    : QGroupBox(caption, parent), m_entries(std::move(entries)), m_group(new QButtonGroup(this))
{
    sortByName(m_entries);
    for (int i = 0; i < m_entries.size(); ++i) {
        auto* button = new QRadioButton(m_entries[i].name, this);
        button->setToolTip(m_entries[i].details);
        m_group->addButton(button, i);
    }
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            picked(id);
    });
    arrangeButtons();
}

void PortRadioGroup::bind(ComPort& port, Guard guard)
{
    m_port = nullptr; // the start-up selection only mirrors the port; it applies nothing
    const QString current = port.port();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].name.compare(current, Qt::CaseInsensitive) == 0) {
            m_group->button(i)->setChecked(true);
            break;
        }
    }
    m_port = &port;
    m_guard = std::move(guard);
}

QStringList PortRadioGroup::names() const
{
    QStringList list;
    for (const auto& entry : m_entries)
        list << entry.name;
    return list;
}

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
    port.setPort(m_entries[index].name);
    if (!port.connected())
        return;
    m_guard([&port] {
        port.close();
        port.open();
    });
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
        const int top = area.top() + area.height() * i / count;
        const int bottom = area.top() + area.height() * (i + 1) / count;
        list[i]->setGeometry(left, top, width, bottom - top);
    }
}

} // namespace brenhollow
