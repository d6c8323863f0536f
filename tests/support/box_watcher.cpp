#include "box_watcher.h"

#include <QApplication>
#include <QTest>

namespace brenhollow::test {

BoxWatcher::BoxWatcher()
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::look);
    m_timer.start();
}

void BoxWatcher::look()
{
    if (m_busy)
        return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    m_busy = true;
    boxes << box->windowTitle() + u'|' + box->text();
    icons << box->icon();
    if (whileOpen)
        whileOpen(*box);
    QTest::keyClick(box, static_cast<Qt::Key>(key));
    m_busy = false;
}

} // namespace brenhollow::test
