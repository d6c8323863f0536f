#pragma once

#include <QMessageBox>
#include <QString>

namespace brenhollow {

/// @brief The unhandled-error display's text: "." added when the text is not empty and its
/// last character is above "." (texts ending in ")" or "!" keep their end).
[[nodiscard]] QString withFinalPeriod(const QString& text);

/// @brief A carriage return starts a new line, alone or before a line feed.
[[nodiscard]] QString boxLines(const QString& text);

/// @brief A modal box with one OK that Enter, Esc and the title bar's close all press; centred
/// on the screen, plain text, no sound. Returns once it is dismissed.
void showMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text);

} // namespace brenhollow
