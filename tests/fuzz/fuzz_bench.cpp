// Bench scripts in any order through the simulator's bench, as its users write them and with a
// frame from the tool at any point ("frame", the harness's own line): it never crashes,
// whatever step follows what, and lets go of every terminal it made.
#include "bench.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace brenhollow;

namespace {

void dispatch()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// What the tool sends: a frame the device takes.
void sendFrame(const SimulatedDevice& terminal)
{
    const int port = ::open(QFile::encodeName(terminal.portPath()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0)
        return;
    [[maybe_unused]] const auto written = ::write(port, "@001}001", 8);
    dispatch(); // taken while the port is open, as the tool holds it
    ::close(port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir folder;
    if (size > 4096)
        return 0;
    const QByteArray script(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Bench bench(QFile::encodeName(folder.filePath(QStringLiteral("ttyFuzz"))), {});
    if (!bench.plug().isEmpty())
        std::abort();
    for (const QByteArray& line : script.split('\n')) {
        if (line.trimmed() == "frame") {
            if (const SimulatedDevice* terminal = bench.terminal())
                sendFrame(*terminal);
            continue;
        }
        const auto parsed = parseBenchLine(QString::fromUtf8(line));
        if (const auto* step = std::get_if<std::optional<BenchStep>>(&parsed); step && *step) {
            BenchStep quick = **step;
            // Time is no part of the order: every wait is over at once.
            quick.wait = std::chrono::milliseconds{0};
            bench.add(quick);
        }
        dispatch();
    }
    return 0;
}
