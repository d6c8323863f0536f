#pragma once

#include "port_listing.h"

#include <QGroupBox>
#include <functional>

class QButtonGroup;
class QRadioButton;

namespace brenhollow {

class ComPort;

/// @brief The port list: one radio button per port in one column, sharing the height evenly.
///
/// Bound to a port, a pick applies at once: the port takes the new name and, when it is
/// connected, closes and opens again under it.
class PortRadioGroup final : public QGroupBox
{
    Q_OBJECT

public:
    /// Runs a pick's port work and shows what it throws.
    using Guard = std::function<void(const std::function<void()>&)>;

    PortRadioGroup(const QString& caption, QList<SerialPortEntry> entries,
                   QWidget* parent = nullptr);

    /// @brief Selects the entry that equals the port's name, ignoring case, if there is one.
    void bind(ComPort& port, Guard guard);

    /// @brief Adds @p note to what the entry of @p name (ignoring case) says of its port.
    void addNote(const QString& name, const QString& note);

    [[nodiscard]] QStringList names() const;
    /// @brief -1 when nothing is selected.
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] QList<QRadioButton*> buttons() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void picked(int index);
    /// Selects the entry of @p name, if listed, without applying it.
    void showPort(const QString& name);
    void arrangeButtons();

    QList<SerialPortEntry> m_entries;
    QButtonGroup* m_group;
    ComPort* m_port = nullptr;
    Guard m_guard;
};

} // namespace brenhollow
