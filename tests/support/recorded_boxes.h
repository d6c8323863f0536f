#pragma once

#include "message_boxes.h"

#include <QStringList>
#include <functional>

namespace brenhollow::test {

/// The window's boxes, recorded instead of shown: each as "caption|text" (its lines as the box
/// breaks them), answered with OK at
/// once, so that no test runs a modal loop. whileOpen runs in place of what the modal loop
/// would dispatch while the box stands.
class RecordedBoxes final : public MessageBoxes
{
public:
    void show(const MessageBoxRequest& box) override
    {
        boxes << box.caption + u'|' + boxLines(box.text);
        icons << box.icon;
        buttons << box.buttons.join(u',');
        if (whileOpen)
            whileOpen(box);
    }

    QStringList boxes;
    QList<QMessageBox::Icon> icons;
    QStringList buttons;
    std::function<void(const MessageBoxRequest&)> whileOpen;
};

} // namespace brenhollow::test
