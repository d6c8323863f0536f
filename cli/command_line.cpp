/*
 * Turns the words of the command line, and the bytes of a plan, into checked values or a
 * UsageError that says what is wrong. parseCommandLine() hands the words to parseWords(), which
 * finds the command, refuses options that command does not take and fills an Invocation; after
 * that the trace file is compared with the files the run reads. One option table feeds the parser,
 * the check of options against commands and the help text, so the three stay in step. Parsing the
 * words records just the plan's name; parsePlan() gets the bytes from its caller.
 */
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
#include <filesystem>
#include <system_error>

namespace brenhollow::cli {
namespace {

// The range message and the help of --timeout spell this limit out as 86400, so a change here has
// to be made in both of them too.
constexpr double kMostSeconds = 86400;

bool isSet(const QCommandLineParser& parser, const char* name)
{
    return parser.isSet(QString::fromLatin1(name));
}

QString valueOf(const QCommandLineParser& parser, const char* name)
{
    return parser.value(QString::fromLatin1(name));
}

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
    // Rounding up keeps a tiny limit from becoming zero: 0.0004 seconds is 0.4 ms and gives 1 ms,
    // where a plain cast would give 0.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// --timeout, or the command's own limit.
std::optional<UsageError> takeTimeout(const QCommandLineParser& parser,
                                      std::chrono::milliseconds byDefault, Invocation& invocation)
{
    // The default goes in first, so a command line without --timeout leaves with the limit its
    // command passed in.
    invocation.timeout = byDefault;
    if (!isSet(parser, "timeout"))
        return std::nullopt;
    const auto limit = parseSeconds(valueOf(parser, "timeout"));
    if (const auto* problem = std::get_if<UsageError>(&limit))
        return *problem;
    invocation.timeout = std::get<std::chrono::milliseconds>(limit);
    return std::nullopt;
}

// A port is a file name, taken as the plan's bytes as the command line's are: a NUL cannot be
// in one, and bytes that are not UTF-8 would reach the system as U+FFFD, naming another file.
// Comments may hold anything; a comment is a record that begins with "#", not a line inside a
// quoted field that does.
std::optional<UsageError> unkeepableLine(const QByteArray& bytes)
{
    // Byte for character, so that the records' bounds are the bytes' own.
    const QString latin1 = QString::fromLatin1(bytes);
    // csvRecord() moves both at and line past the record. A quoted field may span lines, so number
    // keeps the line the record began on, which is the one a user has to look for.
    int line = 1;
    for (qsizetype start = 0, at = 0; at < latin1.size(); start = at) {
        const int number = line;
        if (!csvRecord(latin1, at, line))
            at = latin1.size(); // unclosed: the plan's reader says so; its bytes are checked
        const QByteArrayView text(bytes.constData() + start, at - start);
        if (text.startsWith('#'))
            continue;
        // Asked before the UTF-8 check because a NUL is valid UTF-8 and would pass it.
        if (text.contains('\0'))
            return UsageError{
                QStringLiteral("plan line %1: a NUL byte, which no port name can hold").arg(number),
                {number}};
        if (!text.isValidUtf8())
            return UsageError{QStringLiteral("plan line %1: bytes that are not UTF-8 text, which "
                                             "would name another file: name the port by a link "
                                             "with a UTF-8 name")
                                  .arg(number),
                              {number}};
    }
    return std::nullopt;
}

} // namespace

// Reads the plan in one pass: the first record that is neither a comment nor blank is the header,
// and those after it are devices. Problems of device lines are gathered, so that one run shows
// many of them, while a wrong header or one device too many ends the reading at once. On success
// the targets stand in the plan's order; for a station their port is empty.
std::variant<QList<Target>, UsageError> parsePlan(const QByteArray& bytes, PlanUse use)
{
    const bool station = use == PlanUse::Station;
    // Has to see the raw bytes: fromUtf8() replaces what it cannot decode, after which a damaged
    // name looks like an ordinary one.
    if (const auto bad = unkeepableLine(bytes))
        return *bad;
    const QString text = QString::fromUtf8(bytes);
    QList<Target> targets;
    // Both maps hold lines that were accepted, so "first on line" in a message points to a line
    // without problems of its own.
    QHash<QString, int> firstLine;
    QHash<int, int> addressLine;
    QStringList problems;
    QList<int> problemLines;
    qsizetype moreProblems = 0;
    // Where each column stands, as the header names them; empty until the header is read.
    QHash<QString, qsizetype> column;
    QString header;
    qsizetype at = 0;
    int line = 1;
    // Past kMostPlanProblems a problem is counted but not listed. problems and problemLines grow
    // together, so an index means the same problem in both.
    const auto report = [&](int number, const QString& what) {
        if (problems.size() < kMostPlanProblems) {
            problems << QStringLiteral("plan line %1: %2").arg(number).arg(what);
            problemLines << number;
        } else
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
        // The test looks at the raw text, not at the parsed field: a record that starts with a
        // quoted "#1" begins with the quote character and is data. A blank line parses as one
        // empty field.
        if (text[start] == u'#' || (record->size() == 1 && record->front().isEmpty()))
            continue; // a comment or a blank line
        const QStringList& fields = *record;
        // An empty column map means that the header is still to come. A header that passes fills
        // it with two or three names, so this branch is left for good after that.
        if (column.isEmpty()) {
            // The header names the columns, in any order and any case.
            QStringList names;
            for (const QString& field : fields)
                names << field.trimmed().toLower();
            // names is sorted so that one comparison covers any column order, while columns keeps
            // the order of the file. "Rate,PORT,address" sorts to address, port, rate and passes,
            // and the map then holds rate 0, port 1 and address 2.
            const QStringList columns = names;
            names.sort();
            const bool named = names == QStringList{"address", "port", "rate"} ||
                               (station && names == QStringList{"address", "rate"});
            if (!named && station)
                return UsageError{QStringLiteral("plan line %1: the first line must be a header "
                                                 "naming the columns address and rate (in any "
                                                 "order; a port column is left aside), not '%2'")
                                      .arg(number)
                                      .arg(fields.join(u',')),
                                  {number}};
            if (!named)
                return UsageError{QStringLiteral("plan line %1: the first line must be a header "
                                                 "naming the columns port, address and rate (in "
                                                 "any order), not '%2'")
                                      .arg(number)
                                      .arg(fields.join(u',')),
                                  {number}};
            for (qsizetype i = 0; i < columns.size(); ++i)
                column.insert(columns[i], i);
            // Kept as the user wrote it, since the message about a wrong number of fields repeats
            // it as the model for a device line.
            header = fields.join(u',');
            continue;
        }
        // The lookups below index fields by the header's positions, so a shorter record has to be
        // turned away before them.
        if (fields.size() != column.size()) {
            report(number,
                   QStringLiteral("%1 fields; a device is %2").arg(fields.size()).arg(header));
            continue;
        }
        // A station's plan is for the one port it is given.
        const QString port = station ? QString() : fields[column.value(QStringLiteral("port"))];
        const QString& addressText = fields[column.value(QStringLiteral("address"))];
        const QString& rateText = fields[column.value(QStringLiteral("rate"))];
        // Listed and merely counted problems are added up: once the list is full its size stands
        // still, and a bad line compared by that size alone would pass as a good one.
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
        // Compares the names as spelled; different names for one port are left to namedTwice(). A
        // station's port is empty here, which switches the check off.
        if (const auto earlier = firstLine.constFind(port);
            !port.isEmpty() && earlier != firstLine.cend())
            report(number,
                   QStringLiteral("%1 is named twice (first on line %2)").arg(port).arg(*earlier));
        // The -1 stands in for an address that did not parse and matches nothing, because accepted
        // addresses run from 0 to 255. Outside a station two ports may share an address, so the
        // repeat is reported for a station alone.
        if (const auto earlier = addressLine.constFind(address.value_or(-1));
            station && address && earlier != addressLine.cend())
            report(number, QStringLiteral("address %1 is given twice (first on line %2)")
                               .arg(*address)
                               .arg(*earlier));
        // Leaves the line out of targets and of both maps, yet goes on reading to find the
        // problems of later lines.
        if (problems.size() + moreProblems != before)
            continue;
        // Tested before the append, so a plan of exactly kMostPlanDevices passes and the device
        // after that is refused.
        if (targets.size() == kMostPlanDevices)
            return UsageError{QStringLiteral("plan line %1: more than %2 devices in one plan: "
                                             "split it")
                                  .arg(number)
                                  .arg(kMostPlanDevices),
                              {number}};
        // Reached by lines without a problem, which is why address and rate can be dereferenced
        // without another check.
        firstLine.insert(port, number);
        addressLine.insert(*address, number);
        targets.append({port, WriteRequest{*address, *rate}});
    }
    // Comes before the tests for an empty plan: a header with an unclosed quote also leaves column
    // empty, and the user should hear of the quote instead.
    if (!problems.isEmpty()) {
        if (moreProblems > 0) {
            problems << QStringLiteral("and %1 more lines").arg(moreProblems);
            // The closing line belongs to no single plan line; its 0 keeps both lists equally
            // long.
            problemLines << 0;
        }
        return UsageError{problems.join(u'\n'), problemLines};
    }
    if (column.isEmpty())
        return UsageError{
            station
                ? QStringLiteral(
                      "the plan is empty: it needs a header naming the columns address and rate")
                : QStringLiteral("the plan is empty: it needs a header naming the columns "
                                 "port, address and rate")};
    // A header was read, but nothing other than comments and blank lines came after it.
    if (targets.isEmpty())
        return UsageError{QStringLiteral("the plan names no device")};
    return targets;
}

std::optional<UsageError> namedTwice(const QList<Target>& targets)
{
    // Maps a port's identity to the name it was first given by. That name decides the message: the
    // same spelling again is "named twice", another spelling is shown next to the first so that
    // the user sees which two collide.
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

namespace {

// The commands that talk to a device. The values are bits of a mask, so a row of the table can be
// open to several commands at once.
constexpr unsigned kTalks = kReadCommand | kWriteCommand | kStationCommand;

// A row holds the long name, the short name, the value's name (null makes a flag), the form shown
// in the help, the commands that take the option, whether it is one of the settings, and the help
// text. A command mask of 0 means that the option is tied to no command. Line breaks in a help
// text are set by hand; optionLines() indents what follows them but does not wrap.
constexpr OptionSpec kOptions[] = {
    {"help", "h", nullptr, "-h, --help", 0, false, nullptr},
    {"version", nullptr, nullptr, "--version", 0, false, nullptr},
    {"address", nullptr, "N", "--address N", kWriteCommand, true, "the unit address, 0 to 255"},
    {"address-from", nullptr, "N", "--address-from N", kWriteCommand | kStationCommand, true,
     "the first port gets N, the next N+1, and so on (at most\n255)"},
    {"plan", nullptr, "FILE", "--plan FILE", kWriteCommand | kStationCommand, true,
     "CSV with the header port,address,rate and a device a line\n(\"-\": standard input); every "
     "line is checked before\nanything is sent"},
    {"count", nullptr, "K", "--count K", kStationCommand, false,
     "station: end once K devices are written (1 to 256)"},
    {"journal", nullptr, "FILE", "--journal FILE", kStationCommand, false,
     "station: a CSV line per device, stored at once; a station\nstarted again with it goes on "
     "after its highest address\nand gives none of its addresses again"},
    {"rate", nullptr, "RATE", "--rate RATE", kWriteCommand | kStationCommand, true,
     "1200, 2400, 4800, 9600, 19200 or 38400, with or without\n\"bps\""},
    {"timeout", nullptr, "SECONDS", "--timeout SECONDS", kTalks, false,
     "how long to wait for each device (read: 3, write and\nstation: 10; at most 86400)"},
    {"wait", nullptr, nullptr, "--wait", kReadCommand | kWriteCommand, false,
     "a port that is not there yet (an adapter still to be\nplugged in, a server not up yet) is "
     "waited for within the\ntime limit"},
    // Its file is optional, so it is given as --trace=FILE, the way of optional values:
    // "--trace ttyUSB0" names a port.
    {"trace", nullptr, nullptr, "--trace[=FILE]", kTalks, false,
     "every chunk sent and received, to standard error or FILE:\ntime, port, out or in, and the "
     "bytes (\\xNN for all but\nprintable ASCII)"},
    {"trace-time", nullptr, "CLOCK", "--trace-time CLOCK", kTalks, false,
     "start: milliseconds since the start (the default); wall:\nthe wall clock in UTC, ISO 8601 "
     "with milliseconds"},
    {"json", nullptr, nullptr, "--json", kPortsCommand | kTalks, false,
     "one JSON object per port and line (with --trace, trace\nlines too; station: per device and "
     "per event)"},
    {"quiet", nullptr, nullptr, "--quiet", kTalks, false,
     "only results and errors: no progress or status line,\nnotice or summary"},
};

// The options a command takes beyond its settings, as the usage lines list them: wrapped to
// the help text's width under their heading.
QString optionList(const char* heading, unsigned commands)
{
    QStringList forms;
    for (const OptionSpec& option : kOptions) {
        // Settings are left out because the usage lines already spell them. --help and --version
        // drop out too, as their mask of 0 matches no command.
        if ((option.commands & commands) != 0 && !option.setting)
            forms << QString::fromLatin1(option.form);
    }
    const QString lead = QString::fromLatin1(heading) + QStringLiteral(": ");
    QString text = lead;
    // Where the current line begins within text, so that text.size() - lineStart is the length of
    // that line so far.
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < forms.size(); ++i) {
        // The comma is part of the word, so a wrap cannot put it at the start of a line.
        const QString word = forms[i] + (i + 1 < forms.size() ? QStringLiteral(",") : QString());
        // text already ends in a blank here, and the 1 leaves one more column free: 60 characters
        // and a word of 19 make 80 and stay, a word of 20 makes 81 and wraps. Lines therefore end
        // by column 79. The second condition asks for a word on the line already, or an overlong
        // word would leave a line with nothing but the heading or the indent.
        if (text.size() - lineStart + 1 + word.size() > 80 &&
            text.size() > lineStart + lead.size()) {
            text.chop(1); // the space before the wrap
            text += u'\n';
            lineStart = text.size();
            text += QString(lead.size(), u' ');
        }
        text += word + u' ';
    }
    // Takes away the blank that the loop puts after the last word.
    text.chop(1);
    return text + u'\n';
}

// Each option in two columns: its form, and its help wrapped as the table gives it.
QString optionLines()
{
    QString text;
    for (const OptionSpec& option : kOptions) {
        // --help and --version carry no help text; the usage lines are the one place that shows
        // them.
        if (!option.help)
            continue;
        const QStringList lines = QString::fromLatin1(option.help).split(u'\n');
        // Two blanks, 18 columns for the form and two more blanks make 22, the indent of the lines
        // below. "--trace-time CLOCK" fills the 18 exactly; a longer form would push its first
        // help line out of the column.
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(option.form).leftJustified(18), lines.front());
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(22, u' ') + lines[i] + u'\n';
    }
    return text;
}

} // namespace

// The table is a constant with static storage, so the span stays valid as long as the program
// runs.
std::span<const OptionSpec> options()
{
    return kOptions;
}

// The option lists and the option lines come from kOptions, but the usage lines and the settings
// in them are written by hand. A new setting needs its own place there, since optionList() leaves
// settings out.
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
               "       brenhollow-cli -h | --help | --version\n") +
           optionList("OPTION", kReadCommand | kWriteCommand) +
           optionList("STATION", kStationCommand) +
           QStringLiteral(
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
               "                      server's settings); HOST may be [IPv6]\n") +
           optionLines() +
           QStringLiteral(
               "\n"
               "Exit status: 0 every port done; 1 a port could not be opened or failed; 2 usage;\n"
               "3 a device did not answer or did not confirm in time. The highest one wins.\n"
               "Any command ended by Ctrl+C, SIGTERM or SIGHUP: 130, 143 or 129.\n");
}

namespace {

// Fills either planFile or addressFrom, not both. With a plan the other settings are refused
// instead of ignored, so that a user does not take them for overriding the plan.
std::optional<UsageError> stationSettings(const QCommandLineParser& parser, Invocation& invocation)
{
    if (isSet(parser, "plan")) {
        for (const char* option : {"address-from", "rate"}) {
            if (isSet(parser, option))
                return UsageError{
                    QStringLiteral("--%1 and --plan: the plan gives every setting").arg(option)};
        }
        invocation.planFile = valueOf(parser, "plan");
        if (invocation.planFile.isEmpty())
            return UsageError{QStringLiteral("--plan needs a file, or - for standard input")};
        return std::nullopt;
    }
    // With neither form begun, the message names both ways to call the command. The next check can
    // assume that --address-from was given and ask for the rate alone.
    if (!isSet(parser, "address-from"))
        return UsageError{QStringLiteral("station needs --address-from N (0 to 255) and --rate "
                                         "RATE, or --plan FILE")};
    if (!isSet(parser, "rate"))
        return UsageError{QStringLiteral("station needs --rate RATE")};
    const auto first = setting_values::parseAddress(valueOf(parser, "address-from"));
    if (!first)
        return UsageError{QStringLiteral("--address-from must be a number from 0 to 255, not '%1'")
                              .arg(valueOf(parser, "address-from"))};
    const auto busRate = setting_values::parseRate(valueOf(parser, "rate"));
    if (!busRate)
        return UsageError{QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, 19200, "
                                         "38400 (\"bps\" may follow), not '%1'")
                              .arg(valueOf(parser, "rate"))};
    // The first address together with the rate that the whole count shares.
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
    // The first check has made sure that there is a port, so front() is valid here.
    invocation.stationPort = positional.front();
    if (invocation.stationPort.isEmpty())
        return UsageError{QStringLiteral("an empty PORT")};
    if (const auto bad = port_names::problem(invocation.stationPort))
        return UsageError{*bad};
    if (const auto problem = stationSettings(parser, invocation))
        return problem;
    if (isSet(parser, "count")) {
        const QString text = valueOf(parser, "count");
        bool ok = false;
        const int devices = text.toInt(&ok);
        // toInt() also takes "+5" and blanks around a number; this lets plain digits through and
        // nothing else. toInt() is still needed for its range: "99999999999" is all digits but
        // does not fit, and ok is false.
        const bool digits = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        // Addresses 0 to 255 make 256 devices, the most a station can set without giving an
        // address twice.
        if (!ok || !digits || devices < 1 || devices > 256)
            return UsageError{
                QStringLiteral("--count must be a number of devices from 1 to 256, not '%1'")
                    .arg(text)};
        invocation.count = devices;
    }
    if (isSet(parser, "journal")) {
        invocation.journalFile = valueOf(parser, "journal");
        if (invocation.journalFile.isEmpty())
            return UsageError{QStringLiteral("--journal needs a file")};
    }
    return takeTimeout(parser, kWriteTimeout, invocation);
}

} // namespace

namespace {

std::variant<Invocation, UsageError> parseWords(const QStringList& arguments);

// Whether two names lead to one file, compared as files (device and inode, or what the system
// has for them), not as names: a hard link is another name for the same file. One that is
// not there yet is compared by where its name leads.
bool sameFile(const QString& one, const QString& other)
{
    // An empty name is an option that was not given, and a plan of "-" is standard input, so there
    // is no file to compare.
    if (one.isEmpty() || other.isEmpty() || other == u"-")
        return false;
    // Works for files that do not exist yet, for which equivalent() below has nothing to compare.
    // It compares text and follows no links.
    if (QFileInfo(one).absoluteFilePath() == QFileInfo(other).absoluteFilePath())
        return true;
    const std::filesystem::path a = one.toStdU16String();
    const std::filesystem::path b = other.toStdU16String();
    std::error_code error;
    // When a file is missing this is false with error set. That error needs no look, as the next
    // call sets or clears it anew.
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // Follows links in the part of the path that exists and tidies the rest. With /data a link to
    // /mnt, /data/run.csv and /mnt/run.csv meet here before run.csv is there. A path that cannot
    // be resolved counts as a different file.
    const auto whereA = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const auto whereB = std::filesystem::weakly_canonical(b, error);
    return !error && whereA == whereB;
}

} // namespace

// The file comparison waits until the words have been accepted, so a usage error in them is
// reported first.
std::variant<Invocation, UsageError> parseCommandLine(const QStringList& arguments)
{
    auto parsed = parseWords(arguments);
    const auto* invocation = std::get_if<Invocation>(&parsed);
    // An empty traceFile means no trace or one to standard error, and neither can overwrite a
    // file.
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

// "read and write", "write only": the commands whose bits are in @p commands.
QString commandsText(unsigned commands)
{
    QStringList names;
    for (const auto& [bit, name] :
         {std::pair{kPortsCommand, "ports"}, std::pair{kReadCommand, "read"},
          std::pair{kWriteCommand, "write"}, std::pair{kStationCommand, "station"}}) {
        if ((commands & bit) != 0)
            names << QString::fromLatin1(name);
    }
    // At least one bit has to be set, as front() and takeLast() need a name; the caller passes
    // over options with a mask of 0. One bit gives "write only", two give "read and write", three
    // give "read, write and station".
    if (names.size() == 1)
        return names.front() + QStringLiteral(" only");
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Bridges the single command of an Invocation to the masks of the option table. Help and Version
// give 0, but parseWords() returns for them before it asks.
unsigned commandBit(Mode mode)
{
    switch (mode) {
    case Mode::Ports:
        return kPortsCommand;
    case Mode::Read:
        return kReadCommand;
    case Mode::Write:
        return kWriteCommand;
    case Mode::Station:
        return kStationCommand;
    case Mode::Help:
    case Mode::Version:
        break;
    }
    return 0;
}

// An option given to a command that does not take it, said as that command's users read it.
std::optional<UsageError> notForThisCommand(const QCommandLineParser& parser, Mode mode)
{
    // These three come before the loop, which would refuse the same options with the general "is
    // for" message and not say what to do instead.
    if (mode == Mode::Ports && isSet(parser, "timeout"))
        return UsageError{QStringLiteral("ports takes no --timeout")};
    if (mode == Mode::Station && isSet(parser, "wait"))
        return UsageError{QStringLiteral("--wait is for read and write: a station always waits "
                                         "for its port and its devices")};
    if (mode == Mode::Station && isSet(parser, "address"))
        return UsageError{QStringLiteral("station gives each device the next address: "
                                         "--address-from N, not --address")};
    // Options with a mask of 0 go with any command and are passed over. For the rest, a missing
    // bit for this command is what makes the option wrong here.
    for (const OptionSpec& option : kOptions) {
        if (option.commands != 0 && (option.commands & commandBit(mode)) == 0 &&
            isSet(parser, option.name))
            return UsageError{
                QStringLiteral("--%1 is for %2")
                    .arg(QString::fromLatin1(option.name), commandsText(option.commands))};
    }
    return std::nullopt;
}

std::variant<Invocation, UsageError> parseWords(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Makes "-json" mean --json rather than the short options j, s, o and n. It is also why the
    // loop over the words below looks for "-trace=" as well as "--trace=".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QList<QCommandLineOption> declared;
    for (const OptionSpec& option : kOptions) {
        QStringList names{QString::fromLatin1(option.name)};
        if (option.shortName)
            names.prepend(QString::fromLatin1(option.shortName));
        // An option declared with a value name takes the following word as its value; one without
        // is a flag. --trace is declared as a flag, so the word after it stays a port.
        declared.append(option.valueName
                            ? QCommandLineOption(names, {}, QString::fromLatin1(option.valueName))
                            : QCommandLineOption(names));
    }
    parser.addOptions(declared);
    // The trace's file is optional (--trace=FILE): the word is cut before the parser sees it.
    QStringList words = arguments;
    QString traceFile;
    bool traceFileGiven = false;
    // Word 0 is the program's name, and words after "--" are positional even when they begin with
    // a dash, so the search leaves both alone.
    for (qsizetype i = 1; i < words.size() && words[i] != u"--"; ++i) {
        for (const QLatin1String prefix : {QLatin1String("--trace="), QLatin1String("-trace=")}) {
            if (!words[i].startsWith(prefix))
                continue;
            // "--trace=run.txt" leaves "run.txt" here and a bare "--trace" for the parser.
            // traceFileGiven keeps "--trace=" apart from "--trace", as the name is empty in both
            // cases.
            traceFile = words[i].mid(prefix.size());
            traceFileGiven = true;
            words[i] = QStringLiteral("--trace");
        }
    }
    // parse() reports failure to the caller, where process() would print its own message and end
    // the program.
    if (!parser.parse(words))
        return UsageError{commandLineProblem(parser)};
    if (const QString twice = repeatedOption(parser, declared); !twice.isEmpty())
        return UsageError{twice};

    Invocation invocation;
    invocation.json = isSet(parser, "json");
    invocation.quiet = isSet(parser, "quiet");
    // Answered before a command is asked for and before options are checked against it, so "write
    // --help" works without any settings. The mode stays the one a new Invocation has.
    if (isSet(parser, "help"))
        return invocation;
    if (isSet(parser, "version")) {
        invocation.mode = Mode::Version;
        return invocation;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError{QStringLiteral("no command given: ports, read, write or station")};
    // Once the command is taken off, positional holds ports and nothing else, which the checks and
    // loops below rely on.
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
    // Ports is refused any positional word here, so for that command the loops over positional
    // further down do nothing and targets stays empty.
    const bool talks = invocation.mode != Mode::Ports;
    if (!talks && !positional.isEmpty())
        return UsageError{QStringLiteral("ports takes no port, got '%1'").arg(positional.front())};
    // From here on an option that is set is one the command takes, and the code below reads
    // options without asking for the command again.
    if (const auto problem = notForThisCommand(parser, invocation.mode))
        return *problem;
    // Held back until now so that a --trace= given to a command that takes no trace gets the
    // message about the command.
    if (traceFileGiven && traceFile.isEmpty())
        return UsageError{QStringLiteral("--trace= needs a file name (--trace alone: standard "
                                         "error)")};
    // Empty when the option is absent, which leaves wallClockTrace false below and so gives the
    // documented default, start.
    const QString clock = valueOf(parser, "trace-time");
    if (isSet(parser, "trace-time") && !isSet(parser, "trace"))
        return UsageError{QStringLiteral("--trace-time goes with --trace")};
    if (isSet(parser, "trace-time") && clock != u"start" && clock != u"wall")
        return UsageError{
            QStringLiteral("--trace-time must be start or wall, not '%1'").arg(clock)};
    invocation.wait = isSet(parser, "wait");
    invocation.trace = isSet(parser, "trace");
    invocation.traceFile = traceFile;
    invocation.wallClockTrace = clock == u"wall";
    // A station has one port and takes its devices one after another, so it fills stationPort and
    // its own settings and leaves targets empty.
    if (invocation.mode == Mode::Station) {
        if (const auto problem = parseStation(parser, positional, invocation))
            return *problem;
        return invocation;
    }
    // Can be true for write alone by now: --plan was refused for ports and read above, and a
    // station has already returned.
    const bool planned = isSet(parser, "plan");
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
    // Named one by one so that the message can say which option clashes with the plan. Without a
    // plan the loop finds nothing.
    for (const char* option : {"address", "rate", "address-from"}) {
        if (planned && isSet(parser, option))
            return UsageError{
                QStringLiteral("--%1 and --plan: the plan gives every setting").arg(option)};
    }
    if (writes && planned) {
        invocation.planFile = valueOf(parser, "plan");
        if (invocation.planFile.isEmpty())
            return UsageError{QStringLiteral("--plan needs a file, or - for standard input")};
    } else if (writes) {
        if (isSet(parser, "address") && isSet(parser, "address-from"))
            return UsageError{QStringLiteral("--address or --address-from, not both")};
        const bool counting = isSet(parser, "address-from");
        // The option the user chose, so that both forms share the checks and messages below. With
        // neither given it is "address", and the message asks for that simpler form.
        const char* given = counting ? "address-from" : "address";
        if (!isSet(parser, given))
            return UsageError{QStringLiteral("write needs --address N (0 to 255)")};
        if (!isSet(parser, "rate"))
            return UsageError{QStringLiteral("write needs --rate RATE")};
        const auto number = setting_values::parseAddress(valueOf(parser, given));
        if (!number)
            return UsageError{QStringLiteral("--%1 must be a number from 0 to 255, not '%2'")
                                  .arg(QString::fromLatin1(given), valueOf(parser, given))};
        const auto busRate = setting_values::parseRate(valueOf(parser, "rate"));
        if (!busRate)
            return UsageError{QStringLiteral("--rate must be one of 1200, 2400, 4800, 9600, "
                                             "19200, 38400 (\"bps\" may follow), not '%1'")
                                  .arg(valueOf(parser, "rate"))};
        // Checked before any target is built. Four ports from 253 would end at 253 + 3 = 256 and
        // are refused; from 252 the last gets 255. With --address nothing is added, as the ports
        // share one address.
        const auto last = *number + (counting ? positional.size() - 1 : 0);
        if (last > 255)
            return UsageError{QStringLiteral("--address-from %1 with %2 ports goes past 255 (the "
                                             "last would get %3)")
                                  .arg(*number)
                                  .arg(positional.size())
                                  .arg(last)};
        // Addresses follow the order in which the ports were named: ports A, B and C from 10 get
        // 10, 11 and 12.
        for (qsizetype i = 0; i < positional.size(); ++i)
            invocation.targets.append(
                {positional[i],
                 WriteRequest{static_cast<int>(*number + (counting ? i : 0)), *busRate}});
    } else {
        // Reached for read, whose targets carry no settings, and for ports, whose list is empty.
        for (const QString& port : positional)
            invocation.targets.append({port, std::nullopt});
    }
    // ports opens no conversation with a device, so its timeout keeps the value that Invocation
    // starts with.
    if (talks) {
        if (const auto problem =
                takeTimeout(parser, writes ? kWriteTimeout : kReadTimeout, invocation))
            return *problem;
    }
    return invocation;
}

} // namespace

} // namespace brenhollow::cli
