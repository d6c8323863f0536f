/*
 * Serves combo boxes marked with the "namedList" property an accessible interface that reports the
 * current entry as the value and leaves the name to QAccessibleWidget.
 */
#include "rate_list_accessible.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace brenhollow {
namespace {

class NamedList final : public QAccessibleWidget
{
public:
    explicit NamedList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return list()->currentText();
        return QAccessibleWidget::text(t); // the name: accessibleName, else the buddy label
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor takes nothing but a QComboBox.
    QComboBox* list() const { return static_cast<QComboBox*>(object()); }
};

} // namespace

QAccessibleInterface* namedListFactory(const QString& className, QObject* object)
{
    auto* list = qobject_cast<QComboBox*>(object);
    // Qt asks with the class name of the object and then of its base classes; null passes the
    // question on to other factories.
    if (!list || className != QLatin1String("QComboBox") || !list->property("namedList").toBool())
        return nullptr;
    return new NamedList(list);
}

} // namespace brenhollow
