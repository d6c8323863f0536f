#include "command_line.h"

#include "command_line_problem.h"
#include "csv.h"
#include "port_names.h"
#include "setting_values.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace brenhollow::cli {
namespace {

constexpr double kMostSeconds = 86400;

std::variant<std::chrono::milliseconds, UsageError> parseSeconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return UsageError{
            QStringLiteral("--timeout must be a number of seconds, not '%1'").arg(text)};
    if (seconds <= 0 || seconds > kMostSeconds)
        return UsageError{
            QStringLiteral("--timeout must be above 0 and at most 86400 seconds, not '%1'")
                .arg(text)};
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// A port is a file name, taken as the plan's bytes as the command line's are: a NUL cannot be
// in one, and bytes that are not UTF-8 would reach the system as U+FFFD, naming another file.
// Comments may hold anything; a comment is a record that begins with "#", not a line inside a
// quoted field that does.
std::optional<UsageError> unkeepableLine(const QByteArray& bytes)
{
    // Byte for character, so that the records' bounds are the bytes' own.
    const QString latin1 = QString::fromLatin1(bytes);
    int line = 1;
    for (qsizetype start = 0, at = 0; at < latin1.size(); start = at) {
        const int number = line;
        if (!csvRecord(latin1, at, line))
            at = latin1.size(); // unclosed: the plan's reader says so; its bytes are checked
        const QByteArrayView text(bytes.constData() + start, at - start);
        if (text.startsWith('#'))
            continue;
        if (text.contains('\0'))
            return UsageError{
                QStringLiteral("plan line %1: a NUL byte, which no port name can hold")
                    .arg(number)};
        if (!text.isValidUtf8())
            return UsageError{QStringLiteral("plan line %1: bytes that are not UTF-8 text, which "
                                             "would name another file: name the port by a link "
                                             "with a UTF-8 name")
                                  .arg(number)};
    }
    return std::nullopt;
}

} // namespace

std::variant<QList<Target>, UsageError> parsePlan(const QByteArray& bytes, PlanUse use)
{
    const bool station = use == PlanUse::Station;
    if (const auto bad = unkeepableLine(bytes))
        return *bad;
    const QString text = QString::fromUtf8(bytes);
    QList<Target> targets;
    QHash<QString, int> firstLine;
    QHash<int, int> addressLine;
    QStringList problems;
    qsizetype moreProblems = 0;
    // Where each column stands, as the header names them; empty until the header is read.
    QHash<QString, qsizetype> column;
    QString header;
    qsizetype at = 0;
    int line = 1;
    const auto report = [&](int number, const QString& what) {
        if (problems.size() < kMostPlanProblems)
            problems << QStringLiteral("plan line %1: %2").arg(number).arg(what);
        else
            ++moreProblems;
    };
    while (at < text.size()) {
        const int number = line;
        const qsizetype start = at;
        const auto record = csvRecord(text, at, line);
        if (!record) {
            report(number, QStringLiteral("a quoted field is not closed"));
            break; // the rest of the plan is inside it
        }
        if (text[start] == u'#' || (record->size() == 1 && record->front().isEmpty()))
            continue; // a comment or a blank line
        const QStringList& fields = *record;
        if (column.isEmpty()) {
            // The header names the columns, in any order and any case.
            QStringList names;
            for (const QString& field : fields)
                names << field.trimmed().toLower();
            const QStringList columns = names;
            names.sort();
            const bool named = names == QStringList{"address", "port", "rate"} ||
                               (station && names == QStringList{"address", "rate"});
            if (!named && station)
                return UsageError{QStringLiteral("plan line %1: the first line must be a header "
                                                 "naming the columns address and rate (in any "
                                                 "order; a port column is left aside), not '%2'")
                                      .arg(number)
                                      .arg(fields.join(u','))};
            if (!named)
                return UsageError{QStringLiteral("plan line %1: the first line must be a header "
                                                 "naming the columns port, address and rate (in "
                                                 "any order), not '%2'")
                                      .arg(number)
                                      .arg(fields.join(u','))};
            for (qsizetype i = 0; i < columns.size(); ++i)
                column.insert(columns[i], i);
            header = fields.join(u',');
            continue;
        }
        if (fields.size() != column.size()) {
            report(number,
                   QStringLiteral("%1 fields; a device is %2").arg(fields.size()).arg(header));
            continue;
        }
        // A station's plan is for the one port it is given.
        const QString port = station ? QString() : fields[column.value(QStringLiteral("port"))];
        const QString& addressText = fields[column.value(QStringLiteral("address"))];
        const QString& rateText = fields[column.value(QStringLiteral("rate"))];
        const qsizetype before = problems.size() + moreProblems;
        if (port.isEmpty() && !station)
            report(number, QStringLiteral("no port"));
        else if (const auto bad = port_names::problem(port))
            report(number, *bad);
        const auto address = setting_values::parseAddress(addressText);
        if (!address)
            report(number, QStringLiteral("the address must be a number from 0 to 255, not '%1'")
                               .arg(addressText));
        const auto rate = setting_values::parseRate(rateText);
        if (!rate)
            report(number, QStringLiteral("the rate must be one of 1200, 2400, 4800, 9600, "
                                          "19200, 38400, not '%1'")
                               .arg(rateText));
        if (const auto earlier = firstLine.constFind(port);
            !port.isEmpty() && earlier != firstLine.cend())
            report(number,
                   QStringLiteral("%1 is named twice (first on line %2)").arg(port).arg(*earlier));
        if (const auto earlier = addressLine.constFind(address.value_or(-1));
            station && address && earlier != addressLine.cend())
            report(number, QStringLiteral("address %1 is given twice (first on line %2)")
                               .arg(*address)
                               .arg(*earlier));
        if (problems.size() + moreProblems != before)
            continue;
        if (targets.size() == kMostPlanDevices)
            return UsageError{QStringLiteral("plan line %1: more than %2 devices in one plan: "
                                             "split it")
                                  .arg(number)
                                  .arg(kMostPlanDevices)};
        firstLine.insert(port, number);
        addressLine.insert(*address, number);
        targets.append({port, WriteRequest{*address, *rate}});
    }
    if (!problems.isEmpty()) {
        if (moreProblems > 0)
            problems << QStringLiteral("and %1 more lines").arg(moreProblems);
        return UsageError{problems.join(u'\n')};
    }
    if (column.isEmpty())
        return UsageError{
            station
                ? QStringLiteral(
                      "the plan is empty: it needs a header naming the columns address and rate")
                : QStringLiteral("the plan is empty: it needs a header naming the columns "
                                 "port, address and rate")};
    if (targets.isEmpty())
        return UsageError{QStringLiteral("the plan names no device")};
    return targets;
}

std::optional<UsageError> namedTwice(const QList<Target>& targets)
{
    QHash<QString, QString> seen;
    for (const Target& target : targets) {
        const QString& port = target.port;
        const QString identity = port_names::identity(port);
        if (const auto first = seen.constFind(identity); first != seen.cend())
            return UsageError{
                first.value() == port
                    ? QStringLiteral("%1 is named twice").arg(port)
                    : QStringLiteral("%1 and %2 are the same port").arg(first.value(), port)};
        seen.insert(identity, port);
    }
    return std::nullopt;
}

QString helpText()
{
    return QStringLiteral(
        "usage: brenhollow-cli ports [--json]\n"
        "       brenhollow-cli read  PORT... [OPTION...]\n"
        "       brenhollow-cli write PORT... --address N --rate RATE [OPTION...]\n"
        "       brenhollow-cli write PORT... --address-from N --rate RATE [OPTION...]\n"
        "       brenhollow-cli write --plan FILE [OPTION...]\n"
        "       brenhollow-cli station PORT --address-from N --rate RATE [STATION...]\n"
        "       brenhollow-cli station PORT --plan FILE [STATION...]\n"
        "       brenhollow-cli -h | --help | --version\n"
        "OPTION: --timeout SECONDS, --wait, --trace[=FILE], --trace-time CLOCK, --json,\n"
        "        --quiet\n"
        "STATION: --count K, --journal FILE, --timeout SECONDS, --trace[=FILE],\n"
        "         --trace-time CLOCK, --json, --quiet\n"
        "\n"
        "Reads and writes a field device's unit address and bus rate over a serial line\n"
        "(19200 bit/s, 8N1), on several ports at once.\n"
        "\n"
        "  ports   the serial ports the system lists, as the window lists them\n"
        "  read    asks each device for its settings (again every second) until it\n"
        "          answers\n"
        "  write   sends the settings, then asks every second and sends them again until\n"
        "          the device reports both the written address and the written rate\n"
        "  station sets one device after another on one port: waits for the port and\n"
        "          for a device to answer, writes it the next settings as write does,\n"
        "          says \"connect the next\" and waits until that device is gone; a\n"
        "          device that reports settings already given is not written again.\n"
        "          Ends after K devices, at the end of the plan, past address 255, or\n"
        "          on Ctrl+C, with a summary\n"
        "\n"
        "  PORT                a name as the system lists it (ttyUSB0) or a path\n"
        "                      (/dev/ttyUSB0, /dev/serial/by-id/..., a pseudo-terminal);\n"
        "                      on a serial device server: rfc2217://HOST:PORT (RFC 2217:\n"
        "                      the companion sets the line) or tcp://HOST:PORT (raw: the\n"
        "                      server's settings); HOST may be [IPv6]\n"
        "  --address N         the unit address, 0 to 255\n"
        "  --address-from N    the first port gets N, the next N+1, and so on (at most\n"
        "                      255)\n"
        "  --plan FILE         CSV with the header port,address,rate and a device a line\n"
        "                      (\"-\": standard input); every line is checked before\n"
        "                      anything is sent\n"
        "  --count K           station: end once K devices are written (1 to 256)\n"
        "  --journal FILE      station: a CSV line per device, stored at once; a station\n"
        "                      started again with it goes on after its highest address\n"
        "                      and gives none of its addresses again\n"
        "  --rate RATE         1200, 2400, 4800, 9600, 19200 or 38400, with or without\n"
        "                      \"bps\"\n"
        "  --timeout SECONDS   how long to wait for each device (read: 3, write and\n"
        "                      station: 10; at most 86400)\n"
        "  --wait              a port that is not there yet (an adapter still to be\n"
        "                      plugged in, a server not up yet) is waited for within the\n"
        "                      time limit\n"
        "  --trace[=FILE]      every chunk sent and received, to standard error or FILE:\n"
        "                      time, port, out or in, and the bytes (\\xNN for all but\n"
        "                      printable ASCII)\n"
        "  --trace-time CLOCK  start: milliseconds since the start (the default); wall:\n"
        "                      the wall clock in UTC, ISO 8601 with milliseconds\n"
        "  --json              one JSON object per port and line (with --trace, trace\n"
        "                      lines too; station: per device and per event)\n"
        "  --quiet             only results and errors: no progress or status line,\n"
        "                      notice or summary\n"
        "\n"
        "Exit status: 0 every port done; 1 a port could not be opened or failed; 2 usage;\n"
        "3 a device did not answer or did not confirm in time. The highest one wins.\n"
        "A station ended by Ctrl+C or SIGTERM: 130 or 143.\n");
}

namespace {

std::optional<UsageError> stationSettings(const QCommandLineParser& parser, Invocation& invocation)
{
    const auto value = [&parser](const char* name) {
        return parser.value(QString::fromLatin1(name));
    };
    const auto isSet = [&parser](const char* name) {
        return parser.isSet(QString::fromLatin1(name));
    };
    if (isSet("address"))
        return UsageError{QStringLiteral("station gives each device the next address: "
                                         "--address-from N, not --address")};
    if (isSet("plan")) {
        for (const char* option : {"address-from", "rate"}) {
            if (isSet(option))
                return UsageError{
                    QStringLiteral("--%1 and --plan: the plan gives every setting").arg(option)};
        }
        invocation.planFile = value("plan");
        if (invocation.planFile.isEmpty())
            return UsageError{QStringLiteral("--plan needs a file, or - for standard input")};
        return std::nullopt;
    }
    if (!isSet("address-from"))
        return UsageError{QStringLiteral("station needs --address-from N (0 to 255) and --rate "
                                         "RATE, or --plan FILE")};
    if (!isSet("rate"))
        return UsageError{QStringLiteral("station needs --rate RATE")};
    const auto first = setting_values::parseAddress(value("address-from"));
    if (!first)
        return UsageError{QStringLiteral("--address-from must be a number from 0 to 255, not '%1'")
                              .arg(value("address-from"))};
    const auto busRate = setting_values::parseRate(value("rate"));
    if (!busRate)
        return UsageError{QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, 19200, "
                                         "38400 (\"bps\" may follow), not '%1'")
                              .arg(value("rate"))};
    invocation.addressFrom = WriteRequest{*first, *busRate};
    return std::nullopt;
}

std::optional<UsageError> parseStation(const QCommandLineParser& parser,
                                       const QStringList& positional, Invocation& invocation)
{
    if (positional.isEmpty())
        return UsageError{QStringLiteral("station needs the PORT its devices are connected to")};
    if (positional.size() > 1)
        return UsageError{QStringLiteral("station takes one PORT, and sets its devices one "
                                         "after another; got '%1' too (one station per port)")
                              .arg(positional[1])};
    invocation.stationPort = positional.front();
    if (invocation.stationPort.isEmpty())
        return UsageError{QStringLiteral("an empty PORT")};
    if (const auto bad = port_names::problem(invocation.stationPort))
        return UsageError{*bad};
    if (parser.isSet(QStringLiteral("wait")))
        return UsageError{QStringLiteral("--wait is for read and write: a station always waits "
                                         "for its port and its devices")};
    if (const auto problem = stationSettings(parser, invocation))
        return problem;
    if (parser.isSet(QStringLiteral("count"))) {
        const QString text = parser.value(QStringLiteral("count"));
        bool ok = false;
        const int devices = text.toInt(&ok);
        const bool digits = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (!ok || !digits || devices < 1 || devices > 256)
            return UsageError{
                QStringLiteral("--count must be a number of devices from 1 to 256, not '%1'")
                    .arg(text)};
        invocation.count = devices;
    }
    if (parser.isSet(QStringLiteral("journal"))) {
        invocation.journalFile = parser.value(QStringLiteral("journal"));
        if (invocation.journalFile.isEmpty())
            return UsageError{QStringLiteral("--journal needs a file")};
    }
    invocation.timeout = kWriteTimeout;
    if (parser.isSet(QStringLiteral("timeout"))) {
        const auto limit = parseSeconds(parser.value(QStringLiteral("timeout")));
        if (const auto* problem = std::get_if<UsageError>(&limit))
            return *problem;
        invocation.timeout = std::get<std::chrono::milliseconds>(limit);
    }
    return std::nullopt;
}

} // namespace

namespace {

std::variant<Invocation, UsageError> parseWords(const QStringList& arguments);

// Whether two names lead to one file: the same name, or a link to it.
bool sameFile(const QString& one, const QString& other)
{
    if (one.isEmpty() || other.isEmpty() || other == u"-")
        return false;
    const QFileInfo a(one);
    const QFileInfo b(other);
    if (a.absoluteFilePath() == b.absoluteFilePath())
        return true;
    return a.exists() && b.exists() && a.canonicalFilePath() == b.canonicalFilePath();
}

} // namespace

std::variant<Invocation, UsageError> parseCommandLine(const QStringList& arguments)
{
    auto parsed = parseWords(arguments);
    const auto* invocation = std::get_if<Invocation>(&parsed);
    if (!invocation || invocation->traceFile.isEmpty())
        return parsed;
    // Opened to be written from its start, the trace would destroy what the run reads.
    for (const auto& [input, what] :
         {std::pair{invocation->planFile, QStringLiteral("the plan")},
          std::pair{invocation->journalFile, QStringLiteral("the journal")}}) {
        if (sameFile(invocation->traceFile, input))
            return UsageError{QStringLiteral("--trace=%1 is %2 (%3): the trace would write over "
                                             "it; name another file")
                                  .arg(invocation->traceFile, what, input)};
    }
    return parsed;
}

namespace {

std::variant<Invocation, UsageError> parseWords(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption address(QStringLiteral("address"), {}, QStringLiteral("N"));
    const QCommandLineOption rate(QStringLiteral("rate"), {}, QStringLiteral("RATE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption addressFrom(QStringLiteral("address-from"), {}, QStringLiteral("N"));
    const QCommandLineOption plan(QStringLiteral("plan"), {}, QStringLiteral("FILE"));
    const QCommandLineOption wait(QStringLiteral("wait"));
    const QCommandLineOption trace(QStringLiteral("trace"));
    const QCommandLineOption traceTime(QStringLiteral("trace-time"), {}, QStringLiteral("CLOCK"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("K"));
    const QCommandLineOption journal(QStringLiteral("journal"), {}, QStringLiteral("FILE"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    parser.addOptions({help, version, json, address, rate, timeout, addressFrom, plan, wait, trace,
                       traceTime, count, journal, quiet});
    // The trace's file is optional, so it is given as --trace=FILE, the way of optional values:
    // "--trace ttyUSB0" names a port.
    QStringList words = arguments;
    QString traceFile;
    bool traceFileGiven = false;
    for (qsizetype i = 1; i < words.size() && words[i] != u"--"; ++i) {
        for (const QLatin1String prefix : {QLatin1String("--trace="), QLatin1String("-trace=")}) {
            if (!words[i].startsWith(prefix))
                continue;
            traceFile = words[i].mid(prefix.size());
            traceFileGiven = true;
            words[i] = QStringLiteral("--trace");
        }
    }
    if (!parser.parse(words))
        return UsageError{commandLineProblem(parser)};
    if (const QString twice =
            repeatedOption(parser, {help, version, json, address, rate, timeout, addressFrom, plan,
                                    wait, trace, traceTime, count, journal, quiet});
        !twice.isEmpty())
        return UsageError{twice};

    Invocation invocation;
    invocation.json = parser.isSet(json);
    invocation.quiet = parser.isSet(quiet);
    if (parser.isSet(help))
        return invocation;
    if (parser.isSet(version)) {
        invocation.mode = Mode::Version;
        return invocation;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no command given: ports, read, write or station")};
    const QString command = positional.takeFirst();
    if (command == u"ports")
        invocation.mode = Mode::Ports;
    else if (command == u"read")
        invocation.mode = Mode::Read;
    else if (command == u"write")
        invocation.mode = Mode::Write;
    else if (command == u"station")
        invocation.mode = Mode::Station;
    else
        return UsageError{
            QStringLiteral("unknown command '%1': ports, read, write or station").arg(command)};
    for (const auto* option : {&count, &journal}) {
        if (invocation.mode != Mode::Station && parser.isSet(*option))
            return UsageError{
                QStringLiteral("--%1 is for station only").arg(option->names().front())};
    }

    const bool talks = invocation.mode != Mode::Ports;
    if (!talks && !positional.isEmpty())
        return UsageError{QStringLiteral("ports takes no port, got '%1'").arg(positional.front())};
    if (!talks && parser.isSet(timeout))
        return UsageError{QStringLiteral("ports takes no --timeout")};
    if (!talks && parser.isSet(wait))
        return UsageError{QStringLiteral("--wait is for read and write")};
    for (const auto* option : {&trace, &traceTime, &quiet}) {
        if (!talks && parser.isSet(*option))
            return UsageError{
                QStringLiteral("--%1 is for read, write and station").arg(option->names().front())};
    }
    if (traceFileGiven && traceFile.isEmpty())
        return UsageError{QStringLiteral("--trace= needs a file name (--trace alone: standard "
                                         "error)")};
    if (parser.isSet(traceTime) && !parser.isSet(trace))
        return UsageError{QStringLiteral("--trace-time goes with --trace")};
    if (parser.isSet(traceTime) && parser.value(traceTime) != u"start" &&
        parser.value(traceTime) != u"wall")
        return UsageError{QStringLiteral("--trace-time must be start or wall, not '%1'")
                              .arg(parser.value(traceTime))};
    invocation.wait = parser.isSet(wait);
    invocation.trace = parser.isSet(trace);
    invocation.traceFile = traceFile;
    invocation.wallClockTrace = parser.value(traceTime) == u"wall";
    if (invocation.mode == Mode::Station) {
        if (const auto problem = parseStation(parser, positional, invocation))
            return *problem;
        return invocation;
    }
    const bool planned = parser.isSet(plan);
    if (planned && invocation.mode != Mode::Write)
        return UsageError{QStringLiteral("--plan is for write and station")};
    if (planned && !positional.isEmpty())
        return UsageError{QStringLiteral("write --plan takes its ports from the plan, not '%1'")
                              .arg(positional.front())};
    if (talks && !planned && positional.isEmpty())
        return UsageError{QStringLiteral("%1 needs at least one PORT").arg(command)};
    for (const QString& port : positional) {
        if (port.isEmpty())
            return UsageError{QStringLiteral("an empty PORT")};
        if (const auto bad = port_names::problem(port))
            return UsageError{*bad};
    }

    const bool writes = invocation.mode == Mode::Write;
    for (const auto* option : {&address, &rate, &addressFrom}) {
        if (!writes && parser.isSet(*option))
            return UsageError{QStringLiteral("--%1 is for %2")
                                  .arg(option->names().front(),
                                       option == &address ? QStringLiteral("write only")
                                                          : QStringLiteral("write and station"))};
        if (planned && parser.isSet(*option))
            return UsageError{QStringLiteral("--%1 and --plan: the plan gives every setting")
                                  .arg(option->names().front())};
    }
    if (writes && planned) {
        invocation.planFile = parser.value(plan);
        if (invocation.planFile.isEmpty())
            return UsageError{QStringLiteral("--plan needs a file, or - for standard input")};
    } else if (writes) {
        if (parser.isSet(address) && parser.isSet(addressFrom))
            return UsageError{QStringLiteral("--address or --address-from, not both")};
        const QCommandLineOption& given = parser.isSet(addressFrom) ? addressFrom : address;
        if (!parser.isSet(given))
            return UsageError{QStringLiteral("write needs --address N (0 to 255)")};
        if (!parser.isSet(rate))
            return UsageError{QStringLiteral("write needs --rate RATE")};
        const auto number = setting_values::parseAddress(parser.value(given));
        if (!number)
            return UsageError{QStringLiteral("--%1 must be a number from 0 to 255, not '%2'")
                                  .arg(given.names().front(), parser.value(given))};
        const auto busRate = setting_values::parseRate(parser.value(rate));
        if (!busRate)
            return UsageError{QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, "
                                             "19200, 38400 (\"bps\" may follow), not '%1'")
                                  .arg(parser.value(rate))};
        const bool counting = &given == &addressFrom;
        const auto last = *number + (counting ? positional.size() - 1 : 0);
        if (last > 255)
            return UsageError{QStringLiteral("--address-from %1 with %2 ports goes past 255 (the "
                                             "last would get %3)")
                                  .arg(*number)
                                  .arg(positional.size())
                                  .arg(last)};
        for (qsizetype i = 0; i < positional.size(); ++i)
            invocation.targets.append(
                {positional[i],
                 WriteRequest{static_cast<int>(*number + (counting ? i : 0)), *busRate}});
    } else {
        for (const QString& port : positional)
            invocation.targets.append({port, std::nullopt});
    }
    if (talks) {
        invocation.timeout = writes ? kWriteTimeout : kReadTimeout;
        if (parser.isSet(timeout)) {
            const auto limit = parseSeconds(parser.value(timeout));
            if (const auto* problem = std::get_if<UsageError>(&limit))
                return *problem;
            invocation.timeout = std::get<std::chrono::milliseconds>(limit);
        }
    }
    return invocation;
}

} // namespace

} // namespace brenhollow::cli
