#pragma once

#include <QString>

namespace brenhollow {

/// @brief What the controller needs of the window.
class SettingsView
{
public:
    virtual ~SettingsView() = default;

    /// @brief The address box read as a number, after the box's leaving rules have pulled its
    /// text into range (whatever started the action: a click, a key, an assistive tool).
    [[nodiscard]] virtual int unitAddress() = 0;
    /// @brief Clamps to 0..255 and shows plain decimal.
    virtual void setUnitAddress(int value) = 0;

    /// @brief -1 when nothing is selected.
    [[nodiscard]] virtual int rateIndex() const = 0;
    /// @brief An index outside 0..5 leaves nothing selected. Raises no change event.
    virtual void setRateIndex(int index) = 0;

    virtual void setConnectCaption(const QString& caption) = 0;

    /// @brief Enabling a running timer changes nothing; enabling a stopped one starts a full
    /// period.
    virtual void setPollTimerEnabled(bool enabled) = 0;

    /// @brief Modal boxes; they return once dismissed.
    virtual void showErrorBox(const QString& text) = 0;
    virtual void showInformationBox(const QString& text) = 0;
    /// @brief The window's display for an error that no handler caught.
    virtual void showUnhandledError(const QString& text) = 0;

    virtual void closeWindow() = 0;
};

} // namespace brenhollow
