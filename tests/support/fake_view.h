#pragma once

#include "settings_view.h"

#include <QStringList>
#include <functional>

namespace brenhollow::test {

/// The window as the controller sees it, with every box recorded. onBox runs while a box is
/// "open", standing in for what the modal loop would dispatch meanwhile.
class FakeView final : public SettingsView
{
public:
    int unitAddress() override { return address; }
    void setUnitAddress(int value) override { address = value < 0 ? 0 : value > 255 ? 255 : value; }
    int rateIndex() const override { return rate; }
    void setRateIndex(int index) override { rate = index >= 0 && index <= 5 ? index : -1; }
    void setConnectCaption(const QString& text) override { caption = text; }
    void setPollTimerEnabled(bool enabled) override
    {
        if (enabled && !timerEnabled)
            ++timerStarts;
        timerEnabled = enabled;
    }
    void showErrorBox(const QString& text) override { box(QStringLiteral("Error: ") + text); }
    void showInformationBox(const QString& text) override
    {
        box(QStringLiteral("Information: ") + text);
    }
    void showUnhandledError(const QString& text) override
    {
        box(QStringLiteral("Unhandled: ") + text);
    }
    void closeWindow() override { closed = true; }

    int address = 0;
    int rate = 0;
    QString caption = QStringLiteral("&CONNECT");
    bool timerEnabled = false;
    int timerStarts = 0;
    bool closed = false;
    QStringList boxes;
    std::function<void(const QString&)> onBox;

private:
    void box(const QString& text)
    {
        boxes << text;
        if (onBox)
            onBox(text);
    }
};

} // namespace brenhollow::test
