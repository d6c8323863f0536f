#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(brenhollow::TForm1::mainIcon());
    brenhollow::TForm1 window(brenhollow::systemSerialPorts());
    window.show();
    return QApplication::exec();
}
