// Opens a port the way the tool does and keeps it until killed: "another program holds it".
#include "port_error.h"
#include "serial_com_port.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_holder PORT\n");
        return 2;
    }
    brenhollow::SerialComPort port;
    port.setPort(QString::fromLocal8Bit(argv[1]));
    try {
        port.open();
    } catch (const brenhollow::PortError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
