// brenhollow-cli: the window's conversation with the device, from a script, on many ports.
#include "command_line.h"
#include "open_files.h"
#include "output.h"
#include "runs.h"
#include "version.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace {

using namespace brenhollow::cli;

// A byte that is not UTF-8 would become U+FFFD on its way through Qt, which names another
// file: such an argument is refused rather than taken for another.
const char* notUtf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (QString::fromUtf8(argument).toUtf8() != argument)
            return argv[i];
    }
    return nullptr;
}

int run(Output& output)
{
    const QStringList arguments = QCoreApplication::arguments();
    const auto parsed = parseCommandLine(arguments);
    if (const auto* problem = std::get_if<UsageError>(&parsed))
        return output.refused(problem->problem, arguments.contains(QStringLiteral("--json")), true);
    const auto& invocation = std::get<Invocation>(parsed);
    switch (invocation.mode) {
    case Mode::Help:
        output.out(helpText().toLocal8Bit());
        return output.finish(0);
    case Mode::Version:
        output.out("brenhollow-cli " BRENHOLLOW_VERSION "\n");
        return output.finish(0);
    case Mode::Ports:
        return runPorts(invocation, output);
    case Mode::Read:
    case Mode::Write:
        return runSessions(invocation, output);
    case Mode::Station:
        return runStation(invocation, output);
    }
    return output.finish(0);
}

} // namespace

int main(int argc, char** argv)
{
    // A run over a thousand ports holds a terminal and a lock file for each.
    brenhollow::raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    if (const char* bad = notUtf8(argc, argv)) {
        std::fprintf(stderr,
                     "brenhollow-cli: '%s' is not UTF-8 text, and would name another file: name "
                     "the port by a link with a UTF-8 name\nTry 'brenhollow-cli --help'.\n",
                     QString::fromUtf8(bad).toLocal8Bit().constData());
        return 2;
    }
    try {
        Output output;
        return run(output);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenhollow-cli: %s\n", failure.what());
        return 1;
    }
}
