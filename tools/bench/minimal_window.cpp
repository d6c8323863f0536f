// The yardstick for start-up, memory and idle: a plain Qt Widgets window with the same
// controls and texts as the tool's, and nothing behind them.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared after the application object, so it is destroyed first, as Qt requires of widgets.
    // The widgets made with new below end up with a parent that deletes them.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Port Setup"));
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"));
    window.menuBar()->addAction(QStringLiteral("&CONNECT"));

    auto* client = new QWidget;
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QFrame;
    left->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* right = new QFrame;
    right->setFrameStyle(QFrame::Panel | QFrame::Raised);
    right->setFixedWidth(121);
    // The stretch of 1 gives this frame the width the fixed one leaves: 333 - 121 = 212 at the
    // initial size.
    layout->addWidget(left, 1);
    layout->addWidget(right);
    (new QLabel(QStringLiteral("Unit Address"), left))->move(24, 24);
    (new QSpinBox(left))->setGeometry(24, 40, 89, 22);
    (new QLabel(QStringLiteral("Bus Baud Rate"), left))->move(24, 88);
    // The controls inside both frames are placed by hand in their parent's coordinates, without a
    // layout, so resizing the window does not move them.
    auto* rates = new QComboBox(left);
    rates->addItems({"1200bps", "2400bps", "4800bps", "9600bps", "19200bps", "38400bps"});
    rates->setGeometry(24, 104, 89, 21);
    (new QPushButton(QStringLiteral("Read"), left))->setGeometry(8, 136, 75, 25);
    (new QPushButton(QStringLiteral("Write"), left))->setGeometry(88, 136, 75, 25);
    auto* ports = new QGroupBox(QStringLiteral("Comm Port"), right);
    ports->setGeometry(24, 24, 81, 121);
    (new QRadioButton(QStringLiteral("ttyS0"), ports))->setGeometry(8, 20, 70, 20);
    window.setCentralWidget(client);
    // BRENHOLLOW_VERSION has to be a macro that expands to a string literal, since it is joined to
    // the text at compile time.
    window.statusBar()->addWidget(new QLabel(QStringLiteral(" Version " BRENHOLLOW_VERSION)));
    window.statusBar()->addWidget(new QLabel(QStringLiteral(" Release Date: 2008/06/26")), 1);
    window.move(378, 280);
    window.resize(333, 253);
    window.show();
    // Runs until the window is closed, as Qt by default quits with the last window.
    return QApplication::exec();
}
