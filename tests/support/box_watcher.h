#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace brenhollow::test {

/// Dismisses every modal box as a user would, with Enter, and keeps what each said as
/// "caption|text". whileOpen runs inside the box's modal loop before it is dismissed.
class BoxWatcher : public QObject
{
public:
    BoxWatcher();

    QStringList boxes;
    QList<QMessageBox::Icon> icons;
    std::function<void(QMessageBox&)> whileOpen;
    int key = Qt::Key_Enter;

private:
    void look();

    QTimer m_timer;
    bool m_busy = false;
};

} // namespace brenhollow::test
