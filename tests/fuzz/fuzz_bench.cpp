// Bench scripts in any order through the simulator's bench, as its users write them and with a
// frame from the tool at any point ("frame", the harness's own line): it never crashes,
// whatever step follows what, has one port at a time, ends none from inside its own reading,
// and lets go of every port it made. The ports are stand-ins that count: a pseudo-terminal per
// input would hold the harness to a few hundred inputs a second; the terminals themselves are
// the simulator tests' part.
#include "bench.h"

#include <QAbstractEventDispatcher>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QPointer>
#include <cstdlib>

using namespace brenhollow;

namespace {

class CountingPort final : public BenchPort
{
public:
    static inline int live = 0;
    static inline CountingPort* current = nullptr;

    CountingPort()
    {
        if (++live > 1)
            std::abort(); // a second port under the one name
        current = this;
    }
    ~CountingPort() override
    {
        --live;
        current = nullptr;
    }

    void connectDevice(const BenchStep&) override { m_onLine = true; }
    void disconnectDevice() override { m_onLine = false; }
    [[nodiscard]] int framesTaken() const override { return m_frames; }

    // What the tool sends: a frame reaches a device on the line, as a terminal tells it from
    // inside its own reading.
    void takeFrame()
    {
        if (!m_onLine)
            return;
        ++m_frames;
        const QPointer<CountingPort> self(this);
        emit frameTaken();
        if (!self)
            std::abort(); // ended while it was still reading
    }

private:
    bool m_onLine = false;
    int m_frames = 0;
};

// Everything the loop has for the bench: what a wait or a frame let go may start another wait.
// Only a wait, a "written" or a frame leaves the loop anything to do: every other step runs at
// once, and a look at an idle loop costs more than the step.
void settle()
{
    while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_bench";
    static char* argv[] = {name, nullptr};
    // The plain poll loop: the harness needs no GLib, and its loop costs less per look.
    static const bool plainLoop = qputenv("QT_NO_GLIB", "1");
    static QCoreApplication app(argc, argv);
    (void)plainLoop;
    const QByteArrayView script(data, static_cast<qsizetype>(size));
    {
        Bench bench([](QString&) { return std::make_unique<CountingPort>(); });
        if (!bench.plug().isEmpty())
            std::abort();
        for (qsizetype at = 0; at <= script.size();) {
            qsizetype end = script.indexOf('\n', at);
            if (end < 0)
                end = script.size();
            const QByteArrayView line = script.sliced(at, end - at);
            at = end + 1;
            if (line.trimmed() == "frame") {
                if (CountingPort::current)
                    CountingPort::current->takeFrame();
                settle();
                continue;
            }
            const auto parsed = parseBenchLine(QString::fromUtf8(line));
            if (const auto* step = std::get_if<std::optional<BenchStep>>(&parsed); step && *step) {
                BenchStep quick = **step;
                // Time is no part of the order: every wait is over at once.
                quick.wait = std::chrono::milliseconds{0};
                bench.add(quick);
                if (quick.kind == BenchStep::Kind::Wait || quick.kind == BenchStep::Kind::Written)
                    settle();
            }
        }
        if ((bench.terminal() != nullptr) || CountingPort::live > 1)
            std::abort();
    }
    if (CountingPort::live != 0)
        std::abort(); // a port the bench made outlived it
    // What is still queued for the bench that is gone must reach nobody.
    settle();
    return 0;
}
