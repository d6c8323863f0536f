/*
 * Scans the raw argument vector for --help and --version without a parser or an application
 * object, and holds the bytes that answer each.
 */
#include "program_options.h"

#include "version.h"

#include <string_view>

namespace brenhollow {

// The scan goes on after --version because a later --help outranks it: "--version -h" gives Help,
// while "--version -- -h" stops at "--" and gives Version.
EarlyRequest earlyRequest(int argc, const char* const* argv)
{
    EarlyRequest request = EarlyRequest::None;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--") // what follows is not an option
            break;
        if (argument == "--help" || argument == "-h")
            return EarlyRequest::Help; // help wins, as it says what --version does too
        if (argument == "--version")
            request = EarlyRequest::Version;
    }
    return request;
}

QByteArray versionText()
{
    // BRENHOLLOW_VERSION has to be a string literal, as the compiler joins it with its neighbours.
    return QByteArrayLiteral("brenhollow " BRENHOLLOW_VERSION "\n");
}

QByteArray helpText()
{
    return QByteArrayLiteral(
        "Usage: brenhollow [QT-OPTION...]\n"
        "Reads and writes a field device's unit address and bus baud rate over a serial\n"
        "line, in a window. The port is picked in the window.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "\n"
        "Qt's own options are taken too, such as -platform NAME, -display DISPLAY,\n"
        "-style STYLE or -reverse; any other argument is ignored. See brenhollow(1).\n"
        "For scripts and many devices at once: brenhollow-cli. Without a device:\n"
        "brenhollow-sim.\n");
}

} // namespace brenhollow
