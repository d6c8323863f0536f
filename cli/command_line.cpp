#include "command_line.h"

#include "setting_values.h"

#include <QCommandLineParser>
#include <cmath>

namespace brenhollow::cli {
namespace {

std::optional<std::chrono::milliseconds> parseSeconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

} // namespace

QString helpText()
{
    return QStringLiteral(
        "usage: brenhollow-cli ports [--json]\n"
        "       brenhollow-cli read  PORT... [--timeout SECONDS] [--json]\n"
        "       brenhollow-cli write PORT... --address N --rate RATE [--timeout SECONDS] [--json]\n"
        "       brenhollow-cli --help | --version\n"
        "\n"
        "Reads and writes a field device's unit address and bus rate over a serial line\n"
        "(19200 bit/s, 8N1), on several ports at once.\n"
        "\n"
        "  ports   the serial ports the system lists, as the window lists them\n"
        "  read    asks each device for its settings (again every second) until it answers\n"
        "  write   sends the settings, then asks every second and sends them again until the\n"
        "          device reports both the written address and the written rate\n"
        "\n"
        "  PORT            a name as the system lists it (ttyUSB0) or a path (/dev/ttyUSB0,\n"
        "                  /dev/serial/by-id/..., a pseudo-terminal)\n"
        "  --address N     the unit address, 0 to 255\n"
        "  --rate RATE     1200, 2400, 4800, 9600, 19200 or 38400, with or without \"bps\"\n"
        "  --timeout S     how long to wait for each device (read: 3, write: 10)\n"
        "  --json          one JSON object per port and line\n"
        "\n"
        "Exit status: 0 every port done; 1 a port could not be opened or failed; 2 usage;\n"
        "3 a device did not answer or did not confirm in time. The highest one wins.\n");
}

std::variant<Invocation, UsageError> parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption address(QStringLiteral("address"), {}, QStringLiteral("N"));
    const QCommandLineOption rate(QStringLiteral("rate"), {}, QStringLiteral("RATE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));
    parser.addOptions({help, version, json, address, rate, timeout});
    if (!parser.parse(arguments))
        return UsageError{parser.errorText()};

    Invocation invocation;
    invocation.json = parser.isSet(json);
    if (parser.isSet(help))
        return invocation;
    if (parser.isSet(version)) {
        invocation.mode = Mode::Version;
        return invocation;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no command given: ports, read or write")};
    const QString command = positional.takeFirst();
    if (command == u"ports")
        invocation.mode = Mode::Ports;
    else if (command == u"read")
        invocation.mode = Mode::Read;
    else if (command == u"write")
        invocation.mode = Mode::Write;
    else
        return UsageError{
            QStringLiteral("unknown command '%1': ports, read or write").arg(command)};

    const bool talks = invocation.mode != Mode::Ports;
    if (!talks && !positional.isEmpty())
        return UsageError{QStringLiteral("ports takes no port, got '%1'").arg(positional.front())};
    if (!talks && parser.isSet(timeout))
        return UsageError{QStringLiteral("ports takes no --timeout")};
    if (talks && positional.isEmpty())
        return UsageError{QStringLiteral("%1 needs at least one PORT").arg(command)};
    for (const QString& port : positional) {
        if (port.isEmpty())
            return UsageError{QStringLiteral("an empty PORT")};
    }
    invocation.ports = positional;

    const bool writes = invocation.mode == Mode::Write;
    for (const auto* option : {&address, &rate}) {
        if (!writes && parser.isSet(*option))
            return UsageError{
                QStringLiteral("--%1 is for write only").arg(option->names().front())};
    }
    if (writes) {
        if (!parser.isSet(address))
            return UsageError{QStringLiteral("write needs --address N (0 to 255)")};
        if (!parser.isSet(rate))
            return UsageError{QStringLiteral("write needs --rate RATE")};
        const auto number = setting_values::parseAddress(parser.value(address));
        if (!number)
            return UsageError{QStringLiteral("--address must be a number from 0 to 255, not '%1'")
                                  .arg(parser.value(address))};
        const auto index = setting_values::parseRate(parser.value(rate));
        if (!index)
            return UsageError{QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, "
                                             "19200, 38400 (\"bps\" may follow), not '%1'")
                                  .arg(parser.value(rate))};
        invocation.address = *number;
        invocation.rateIndex = *index;
    }
    if (talks) {
        invocation.timeout = writes ? kWriteTimeout : kReadTimeout;
        if (parser.isSet(timeout)) {
            const auto limit = parseSeconds(parser.value(timeout));
            if (!limit)
                return UsageError{QStringLiteral("--timeout must be a number of seconds above 0, "
                                                 "not '%1'")
                                      .arg(parser.value(timeout))};
            invocation.timeout = *limit;
        }
    }
    return invocation;
}

} // namespace brenhollow::cli
