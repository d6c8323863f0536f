#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace brenhollow {

/// @brief The unhandled-error display's text: "." added when the text is not empty and its
/// last character is above "." (texts ending in ")" or "!" keep their end).
[[nodiscard]] QString withFinalPeriod(const QString& text);

/// @brief A carriage return starts a new line, alone or before a line feed.
[[nodiscard]] QString boxLines(const QString& text);

/// @brief A modal box with one OK that Enter, Esc and the title bar's close all press; centred
/// on the screen, plain text, no sound. Returns once it is dismissed.
void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

/// @brief One box as the window asks for it.
struct MessageBoxRequest
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    /// Every box has one button, OK.
    QStringList buttons;
};

/// @brief What shows the window's boxes. show() returns once the box is dismissed.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const MessageBoxRequest& box) = 0;
};

/// @brief The real boxes: modal, each in a loop of its own that keeps dispatching ticks and
/// port events (showMessageBox).
class ModalMessageBoxes final : public MessageBoxes
{
public:
    void show(const MessageBoxRequest& box) override;
};

} // namespace brenhollow
