#pragma once

#include "device_link.h"
#include "message_boxes.h"
#include "port_listing.h"
#include "settings_controller.h"
#include "settings_view.h"
#include "time_source.h"

#include <QIcon>
#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;

namespace brenhollow {

class ComPort;
class PortRadioGroup;
class UnitAddressSpinBox;

/// @brief What the window shows its boxes with and polls by. Left empty, the program's own:
/// modal boxes and a QTimer; tests put in boxes that record and a timer they move.
struct WindowServices
{
    std::unique_ptr<MessageBoxes> boxes;
    /// Becomes Timer1.
    std::unique_ptr<Timer> pollTimer;
};

/// @brief The one window. It owns the port, the two packet splitters, the poll timer and
/// every control, and routes each action, tick and report to the controller.
class TForm1 final : public QMainWindow, private SettingsView
{
    Q_OBJECT

public:
    static constexpr int kDesignTextHeight = 13;

    /// @brief Gives the port list's entries, read once; called as late in building the window
    /// as it can be, so that reading the system's list may overlap the rest.
    using PortEntries = std::function<QList<SerialPortEntry>()>;

    /// @param ports the port list's entries.
    /// @param port the serial port, owned by the window from here on; the name it holds is
    /// opened until the user picks another.
    /// @param title the program's title, the caption of the unhandled-error display.
    TForm1(const PortEntries& ports, std::unique_ptr<ComPort> port, QString title,
           WindowServices services = {}, QWidget* parent = nullptr);
    TForm1(QList<SerialPortEntry> ports, std::unique_ptr<ComPort> port, QString title,
           WindowServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    /// @brief The program's icon, MAINICON.
    [[nodiscard]] static QIcon mainIcon();

    [[nodiscard]] const SettingsController& controller() const { return *m_controller; }
    [[nodiscard]] SettingsController& controller() { return *m_controller; }
    [[nodiscard]] ComPort& comPort() { return *ComPort1; }
    /// @brief Says where a simulated device stands (the window started by the simulator), on
    /// the entry of the port it stands in for: its tooltip, and so its accessible description.
    void showSimulatedDevice(const QString& where);

    /// @brief How much the designed geometry was scaled for this system's text height.
    [[nodiscard]] double scale() const { return m_scale; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildPortList(QList<SerialPortEntry> ports);
    void buildMenu();
    void buildStatusBar();
    void wireEvents();
    void fitOuterSize();
    void placeOnScreen(const QRect& frame);
    void FormShow();
    void Exit1Click();
    /// Every handler runs inside this: what it does not catch is shown, and the program goes on.
    void guarded(const std::function<void()>& handler);
    /// @brief The same for what runs inside the port's delivery: a failure is told after it.
    void guardedInDelivery(const std::function<void()>& handler);
    void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text);
    [[nodiscard]] int scaled(int designed) const;
    [[nodiscard]] QRect scaled(int x, int y, int width, int height) const;

    // SettingsView
    int unitAddress() override;
    void setUnitAddress(int value) override;
    int rateIndex() const override;
    void setRateIndex(int index) override;
    void setConnectCaption(const QString& caption) override;
    void setPollTimerEnabled(bool enabled) override;
    void showErrorBox(const QString& text) override;
    void showInformationBox(const QString& text) override;
    void showUnhandledError(const QString& text) override;
    void closeWindow() override;

    double m_scale = 1.0;
    QString m_title;
    bool m_outerSizeFitted = false;

    ComPort* ComPort1 = nullptr;
    Timer* Timer1 = nullptr;
    std::unique_ptr<MessageBoxes> m_boxes;
    std::unique_ptr<SettingsController> m_controller;
    std::unique_ptr<DeviceLink> m_link;
    // The window's two splitters, as the link holds them.
    [[nodiscard]] const PacketSplitter& ComDataPacket1() const { return m_link->addressPackets(); }
    [[nodiscard]] const PacketSplitter& ComDataPacket2() const { return m_link->ratePackets(); }

    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* PortSetup2 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Connect1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QFrame* Panel1 = nullptr;
    PortRadioGroup* ComRadioGroup1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    UnitAddressSpinBox* seUnitAddress = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* cbBaudRate = nullptr;
    QPushButton* btReadData = nullptr;
    QPushButton* btWriteData = nullptr;
};

} // namespace brenhollow
