#include "message_boxes.h"

#include "window_texts.h"

#include <QIcon>
#include <QPushButton>

namespace brenhollow {

QString withFinalPeriod(const QString& text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

QString boxLines(const QString& text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    return lines;
}

void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    // No parent: the box is centred on the screen rather than on the window.
    QMessageBox box(icon, caption, boxLines(text), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText); // texts carry port names; never read them as markup
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    // One plain "OK" button on every desktop: some themes add an icon to it, and its text
    // would follow the system's language.
    ok->setText(texts::kOk);
    ok->setIcon(QIcon());
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // QMessageBox wraps long texts itself at half the screen's width (at most 500 pixels).
    box.exec();
}

} // namespace brenhollow

namespace brenhollow {

void ModalMessageBoxes::show(const MessageBoxRequest& box)
{
    showMessageBox(box.icon, box.caption, box.text);
}

} // namespace brenhollow
