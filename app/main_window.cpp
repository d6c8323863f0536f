#include "main_window.h"

#include "com_port.h"
#include "frames.h"
#include "heading_colour.h"
#include "message_boxes.h"
#include "port_error.h"
#include "port_radio_group.h"
#include "unit_address_spin_box.h"
#include "user_texts.h"
#include "window_placement.h"
#include "window_texts.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <cmath>
#include <exception>

namespace brenhollow {
namespace {

constexpr int kDesignLeft = 378;
constexpr int kDesignTop = 280;
constexpr int kDesignWidth = 333;
constexpr int kDesignHeight = 253;

QFont designFont()
{
    // Where the designed face is missing, the system's own face stands in. Named as the
    // substitute, it is found at once; otherwise Qt walks fontconfig's whole fallback list to
    // end on that same face.
    static const bool substituted = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                                  QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFrame* raisedPanel(const QString& name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

// Pure blue (#0000FF) on a light face; on a darker one, a blue lightened just enough to read
// (4.5:1), so that the headings stay blue and legible whatever the palette.
void colourHeading(QLabel& label)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, headingColour(palette.color(QPalette::Window)));
    label.setPalette(palette);
}

QLabel* headingLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    font.setUnderline(true);
    label->setFont(font);
    colourHeading(*label);
    label->adjustSize();
    return label;
}

} // namespace

QIcon TForm1::mainIcon()
{
    // The format named: the resource has no file ending, and guessing it would read the MIME
    // database at start-up.
    return QIcon(QPixmap(QStringLiteral(":/brenhollow/MAINICON"), "PNG"));
}

TForm1::TForm1(QList<SerialPortEntry> ports, std::unique_ptr<ComPort> port, QString title,
               WindowServices services, QWidget* parent)
    : TForm1([&ports] { return std::move(ports); }, std::move(port), std::move(title),
             std::move(services), parent)
{}

TForm1::TForm1(const PortEntries& ports, std::unique_ptr<ComPort> port, QString title,
               WindowServices services, QWidget* parent)
    : QMainWindow(parent), m_title(std::move(title)), m_boxes(std::move(services.boxes))
{
    if (!m_boxes)
        m_boxes = std::make_unique<ModalMessageBoxes>();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(texts::kCaption);
    setWindowIcon(mainIcon());
    setFont(designFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    m_scale = QFontMetrics(font()).height() / static_cast<double>(kDesignTextHeight);

    ComPort1 = port.release();
    ComPort1->setParent(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    std::unique_ptr<Timer> timer = std::move(services.pollTimer);
    if (!timer)
        timer = SystemTime().makeTimer(TimeSource::Kind::Repeating);
    Timer1 = timer.release();
    Timer1->setParent(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // ComDataPacket1, the "@" splitter, and ComDataPacket2, the "}" splitter, in that order;
    // each splitter's share of a chunk is guarded on its own, so a failure in one still leaves
    // the chunk to the other.
    m_link = std::make_unique<DeviceLink>(
        *ComPort1, DeviceLink::Handlers{
                       [this](const Packet& packet) { m_controller->ComDataPacket1Packet(packet); },
                       [this](const Packet& packet) { m_controller->ComDataPacket2Packet(packet); },
                       {},
                       [this](const std::function<void()>& work) { guardedInDelivery(work); }});
    m_controller = std::make_unique<SettingsController>(
        *ComPort1, static_cast<SettingsView&>(*this), m_link.get());

    buildMenu();
    buildControls();
    buildStatusBar();
    wireEvents();
    buildPortList(ports());

    // Once every component exists: the port list mirrors the port's name.
    ComRadioGroup1->bind(*ComPort1, [this](const std::function<void()>& work) { guarded(work); });
    if (ComRadioGroup1->selectedIndex() >= 0)
        ComRadioGroup1->buttons().at(ComRadioGroup1->selectedIndex())->setFocus();
    else
        seUnitAddress->setFocus();

    resize(scaled(kDesignWidth), scaled(kDesignHeight));
    placeOnScreen(QRect(QPoint(kDesignLeft, kDesignTop), size()));
}

void TForm1::placeOnScreen(const QRect& frame)
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    move(placeInside(frame, screen->availableGeometry()));
}

TForm1::~TForm1()
{
    // The port goes first, closing itself, while everything its listeners reach still exists.
    delete ComPort1;
    ComPort1 = nullptr;
}

int TForm1::scaled(int designed) const
{
    return static_cast<int>(std::lround(designed * m_scale));
}

QRect TForm1::scaled(int x, int y, int width, int height) const
{
    return {scaled(x), scaled(y), scaled(width), scaled(height)};
}

void TForm1::buildMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(texts::kFileMenu);
    File1->setObjectName(QStringLiteral("File1"));
    File1->menuAction()->setObjectName(QStringLiteral("File1"));
    PortSetup2 = File1->addAction(texts::kPortSetup);
    PortSetup2->setObjectName(QStringLiteral("PortSetup2"));
    // A plain line: no text, nothing for a screen reader to announce.
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = File1->addAction(texts::kExit);
    Exit1->setObjectName(QStringLiteral("Exit1"));
    // A command on the bar itself: no menu drops down, it fires at once.
    Connect1 = MainMenu1->addAction(texts::kConnect);
    Connect1->setObjectName(QStringLiteral("Connect1"));
}

void TForm1::buildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = raisedPanel(QStringLiteral("Panel1"), client);
    Panel1->setFixedWidth(scaled(121));

    Panel2 = raisedPanel(QStringLiteral("Panel2"), client);
    Label1 = headingLabel(QStringLiteral("Label1"), texts::kUnitAddress, Panel2);
    Label1->move(scaled(24), scaled(24));
    seUnitAddress = new UnitAddressSpinBox(Panel2);
    seUnitAddress->setObjectName(QStringLiteral("seUnitAddress"));
    seUnitAddress->setGeometry(scaled(24, 40, 89, 22));
    Label2 = headingLabel(QStringLiteral("Label2"), texts::kBusBaudRate, Panel2);
    Label2->move(scaled(24), scaled(88));
    cbBaudRate = new QComboBox(Panel2);
    cbBaudRate->setObjectName(QStringLiteral("cbBaudRate"));
    // Qt's own interface, as the desktop presents a drop-down list: its name is the current
    // entry, the entries are its children, and the heading comes through the label relation.
    // An entry selected while the list is closed can only have been picked through that
    // interface (a screen reader's or an automation tool's "toggle"): it is picked as a mouse
    // pick would. While the list is open, moving through it is not yet picking.
    connect(cbBaudRate->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (cbBaudRate->view()->isVisible() || selected.indexes().isEmpty())
                    return;
                const int row = selected.indexes().front().row();
                if (row != cbBaudRate->currentIndex())
                    cbBaudRate->setCurrentIndex(row);
            });
    for (const QLatin1String rate : texts::kRates)
        cbBaudRate->addItem(rate);
    cbBaudRate->setCurrentIndex(-1);
    cbBaudRate->setGeometry(scaled(24, 104, 89, 21));
    btReadData = new QPushButton(texts::kRead, Panel2);
    btReadData->setObjectName(QStringLiteral("btReadData"));
    btReadData->setGeometry(scaled(8, 136, 75, 25));
    btWriteData = new QPushButton(texts::kWrite, Panel2);
    btWriteData->setObjectName(QStringLiteral("btWriteData"));
    btWriteData->setGeometry(scaled(88, 136, 75, 25));
    // Each heading names the control under it, for screen readers as for Alt-less eyes.
    Label1->setBuddy(seUnitAddress);
    Label2->setBuddy(cbBaudRate);
    for (QPushButton* button : {btReadData, btWriteData})
        button->installEventFilter(this);

    layout->addWidget(Panel2, 1);
    layout->addWidget(Panel1);
    setCentralWidget(client);
}

void TForm1::buildPortList(QList<SerialPortEntry> ports)
{
    ComRadioGroup1 = new PortRadioGroup(texts::kPortList, std::move(ports), Panel1);
    ComRadioGroup1->setObjectName(QStringLiteral("ComRadioGroup1"));
    ComRadioGroup1->setGeometry(scaled(24, 24, 81, 121));

    // Panel1 before Panel2, each in its own order.
    QWidget* previous = nullptr;
    const auto chain = [&previous](QWidget* next) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    };
    for (QWidget* button : ComRadioGroup1->buttons())
        chain(button);
    chain(seUnitAddress);
    chain(cbBaudRate);
    chain(btReadData);
    chain(btWriteData);
}

void TForm1::buildStatusBar()
{
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(scaled(19));
    auto* version = new QLabel(texts::kVersion, StatusBar1);
    version->setObjectName(QStringLiteral("StatusPanel0"));
    version->setFixedWidth(scaled(70));
    // The last panel takes what is left of the bar.
    auto* release = new QLabel(texts::kReleaseDate, StatusBar1);
    release->setObjectName(QStringLiteral("StatusPanel1"));
    release->setMinimumWidth(scaled(50));
    StatusBar1->addWidget(version);
    StatusBar1->addWidget(release, 1);
}

void TForm1::showSimulatedDevice(const QString& where)
{
    // On the port's own entry, where it can be read whole: the status bar's two panels, the
    // version and the release date, leave no room for it.
    ComRadioGroup1->addNote(where.section(u' ', 0, 0),
                            QStringLiteral("simulated device at %1").arg(where));
}

void TForm1::wireEvents()
{
    connect(Connect1, &QAction::triggered, this,
            [this] { guarded([this] { m_controller->Connect1Click(); }); });
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(btReadData, &QPushButton::clicked, this,
            [this] { guarded([this] { m_controller->btReadDataClick(); }); });
    connect(btWriteData, &QPushButton::clicked, this,
            [this] { guarded([this] { m_controller->btWriteDataClick(); }); });
    connect(Timer1, &Timer::timeout, this,
            [this] { guarded([this] { m_controller->Timer1Timer(); }); });

    // Queued: the box must not run inside the port's own error handling.
    connect(
        ComPort1, &ComPort::lost, this,
        [this](const QString& message) { guarded([&] { m_controller->ComPort1Lost(message); }); },
        Qt::QueuedConnection);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return; // a restore from the task bar is not a new showing
    FormShow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Enter presses a focused button, as Space does and as in every dialog users know.
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (button && enter && modifiers == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // A palette changed while the program runs (a dark theme chosen) gets its headings too.
    if (event->type() == QEvent::PaletteChange && Label1 && Label2) {
        colourHeading(*Label1);
        colourHeading(*Label2);
    }
    if (!m_outerSizeFitted && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitOuterSize();
    return handled;
}

void TForm1::fitOuterSize()
{
    // The designed size is the outer one, and the window manager tells the frame only once the
    // window is up. Without a frame the whole size is the client's.
    const QSize frame = frameGeometry().size() - geometry().size();
    if ((frame.width() <= 0 && frame.height() <= 0) || !isVisible())
        return;
    m_outerSizeFitted = true;
    resize(QSize(scaled(kDesignWidth), scaled(kDesignHeight)) - frame);
    // Now that the frame is known: where the designed place would cut the window off, move it
    // just enough to be wholly reachable.
    placeOnScreen(QRect(QPoint(kDesignLeft, kDesignTop), frameGeometry().size()));
}

void TForm1::FormShow()
{
    cbBaudRate->setCurrentIndex(0);
}

void TForm1::Exit1Click()
{
    close();
}

void TForm1::guardedInDelivery(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        // A box is a loop of its own: told once the port's delivery has returned, as a loss
        // the port finds itself is, never inside it.
        QMetaObject::invokeMethod(
            this,
            [this, failure = std::current_exception()] {
                guarded([&] { std::rethrow_exception(failure); });
            },
            Qt::QueuedConnection);
    }
}

void TForm1::guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const PortError& error) {
        m_controller->showPortFailure(error);
    } catch (const std::exception& error) {
        showUnhandledError(QString::fromUtf8(error.what()));
    } catch (...) {
        showUnhandledError(texts::kUnexpectedError);
    }
}

int TForm1::unitAddress()
{
    // A click moves the focus out of the box first; a key, an assistive tool or a program
    // pressing the button does not, and must not send what the box would not keep.
    return seUnitAddress->applyLeavingRules();
}

void TForm1::setUnitAddress(int value)
{
    seUnitAddress->setValue(value);
}

int TForm1::rateIndex() const
{
    return cbBaudRate->currentIndex();
}

void TForm1::setRateIndex(int index)
{
    cbBaudRate->setCurrentIndex(index >= 0 && index < cbBaudRate->count() ? index : -1);
}

void TForm1::setConnectCaption(const QString& caption)
{
    Connect1->setText(caption);
}

void TForm1::setPollTimerEnabled(bool enabled)
{
    if (!enabled)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start(kPollPeriod);
}

void TForm1::showBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    m_boxes->show({icon, caption, text, {texts::kOk}});
}

void TForm1::showErrorBox(const QString& text)
{
    showBox(QMessageBox::Critical, texts::kErrorCaption, text);
}

void TForm1::showInformationBox(const QString& text)
{
    showBox(QMessageBox::Information, texts::kInformationCaption, text);
}

void TForm1::showUnhandledError(const QString& text)
{
    showBox(QMessageBox::Critical, m_title, withFinalPeriod(text));
}

void TForm1::closeWindow()
{
    close();
}

} // namespace brenhollow
