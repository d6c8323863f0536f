#include "main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brenhollow/MAINICON")));
    brenhollow::TForm1 window(brenhollow::systemSerialPorts());
    window.show();
    return QApplication::exec();
}
