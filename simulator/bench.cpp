/*
 * Turns bench text into steps and plays them in order against one port that can vanish and come
 * back. parseBenchLine checks a line by itself; Bench queues the resulting steps, and runNext
 * takes them off until one has to wait. A wait step hands control to the timer and a written step
 * to the port's frameTaken signal; either clears m_running and calls runNext again. A device given
 * while there is no port is kept in m_device, and the next plug() connects it.
 */
#include "bench.h"

#include "port_link.h"
#include "setting_values.h"

#include <QFile>
#include <QStringList>
#include <cmath>

namespace brenhollow {
namespace {

// Rounds to the nearest millisecond: "0.25" gives 250 and "0.0004" gives 0.
std::optional<std::chrono::milliseconds> secondsOf(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // NaN would pass both range comparisons, so finiteness is tested separately before rounding.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 3600)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

} // namespace

std::variant<std::optional<BenchStep>, QString> parseBenchLine(const QString& line)
{
    const QString text = line.trimmed();
    if (text.isEmpty() || text.startsWith(u'#'))
        return std::optional<BenchStep>();
    // The trimmed text is not empty and starts with no space, so there is a first word. Only
    // spaces separate words: a tab inside the line stays part of its word.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const QString& command = words.front();
    BenchStep step;
    const auto alone =
        [&words,
         &command](BenchStep::Kind kind) -> std::variant<std::optional<BenchStep>, QString> {
        if (words.size() != 1)
            return QStringLiteral("%1 takes nothing more, not '%2'").arg(command, words[1]);
        BenchStep plain;
        plain.kind = kind;
        return std::optional(plain);
    };
    if (command == u"gone")
        return alone(BenchStep::Kind::Gone);
    if (command == u"written")
        return alone(BenchStep::Kind::Written);
    if (command == u"unplug")
        return alone(BenchStep::Kind::Unplug);
    if (command == u"plug")
        return alone(BenchStep::Kind::Plug);
    if (command == u"end")
        return alone(BenchStep::Kind::End);
    if (command == u"wait") {
        // A missing number, an extra word and a bad number all end in the same message.
        const auto seconds = words.size() == 2 ? secondsOf(words[1]) : std::nullopt;
        if (!seconds)
            return QStringLiteral("wait takes a number of seconds, 0 to 3600");
        step.kind = BenchStep::Kind::Wait;
        step.wait = *seconds;
        return std::optional(step);
    }
    if (command != u"device")
        return QStringLiteral("'%1' is no step: device, gone, wait, written, unplug, plug or end")
            .arg(command);
    if (words.size() < 3)
        return QStringLiteral("device takes an address and a rate: device 5 9600");
    step.kind = BenchStep::Kind::Device;
    const auto address = setting_values::parseAddress(words[1]);
    if (!address)
        return QStringLiteral("the address must be 0 to 255, not '%1'").arg(words[1]);
    const auto rate = setting_values::parseRate(words[2]);
    if (!rate)
        return QStringLiteral("the rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, not "
                              "'%1'")
            .arg(words[2]);
    step.address = *address;
    step.rate = *rate;
    // Properties may come in any order; for one given twice, the later value stands.
    for (qsizetype i = 3; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == u"refuse") {
            step.refuse = true;
        } else if (word == u"silent") {
            step.silent = true;
        } else if (word.startsWith(QStringLiteral("restart=")) ||
                   word.startsWith(QStringLiteral("apply-delay="))) {
            // Everything after the first '=' must be the number, so "restart=" and "restart=1=2"
            // are both refused. Only two prefixes reach this branch, so the first letter is enough
            // to pick the field below.
            const auto seconds = secondsOf(word.section(u'=', 1));
            if (!seconds)
                return QStringLiteral("%1 takes a number of seconds, 0 to 3600")
                    .arg(word.section(u'=', 0, 0));
            (word.startsWith(u'r') ? step.restart : step.applyDelay) = *seconds;
        } else {
            return QStringLiteral("'%1' is no device property: refuse, silent, restart=SECONDS "
                                  "or apply-delay=SECONDS")
                .arg(word);
        }
    }
    return std::optional(step);
}

namespace {

// A pseudo-terminal under the bench's name. The name goes first, as a device node does: no one
// opens the old terminal by it.
class TerminalPort final : public BenchPort
{
public:
    // m_path is declared before m_terminal, so the path is read before the terminal is moved from.
    TerminalPort(QByteArray link, std::unique_ptr<SimulatedDevice> terminal)
        : m_link(std::move(link)), m_path(QFile::encodeName(terminal->portPath())),
          m_terminal(std::move(terminal))
    {
        connect(m_terminal.get(), &SimulatedDevice::frameTaken, this, &BenchPort::frameTaken);
    }
    // The body runs before the members are destroyed, so the terminal still exists while its name
    // is removed.
    ~TerminalPort() override { removePortLink(m_link, m_path); }

    void connectDevice(const BenchStep& device) override
    {
        m_terminal->setConnected(false); // whatever was on the line before is gone
        m_terminal->setAddress(device.address);
        m_terminal->setRateCode(device.rate.code());
        m_terminal->setRefusing(device.refuse);
        m_terminal->setSilent(device.silent);
        m_terminal->setRestart(device.restart);
        m_terminal->setApplyDelay(device.applyDelay);
        // Comes last, so the device joins the line with its settings already in place.
        m_terminal->setConnected(true);
    }
    void disconnectDevice() override { m_terminal->setConnected(false); }
    [[nodiscard]] int framesTaken() const override { return m_terminal->writeFrames(); }
    [[nodiscard]] SimulatedDevice* terminal() const override { return m_terminal.get(); }

private:
    QByteArray m_link;
    QByteArray m_path;
    std::unique_ptr<SimulatedDevice> m_terminal;
};

} // namespace

Bench::Bench(QByteArray link, std::function<void(SimulatedDevice&)> setUp, QObject* parent)
    : Bench(
          [link = std::move(link),
           setUp = std::move(setUp)](QString& problem) -> std::unique_ptr<BenchPort> {
              auto terminal = std::make_unique<SimulatedDevice>();
              terminal->setConnected(false);
              if (setUp)
                  setUp(*terminal);
              // On failure no TerminalPort exists yet, so its destructor does not run on a link
              // that was not made; the terminal goes with its unique_ptr.
              problem = makePortLink(link, QFile::encodeName(terminal->portPath()));
              if (!problem.isEmpty())
                  return nullptr;
              // The link is copied, not moved, because this maker runs again at each plug.
              return std::make_unique<TerminalPort>(link, std::move(terminal));
          },
          parent)
{}

Bench::Bench(PortMaker makePort, QObject* parent) : QObject(parent), m_makePort(std::move(makePort))
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        m_running = false;
        runNext();
    });
}

Bench::~Bench()
{
    unplug();
}

// Does nothing if a port is already there. m_port is set only on success, so a failed call leaves
// the bench unplugged.
QString Bench::plug()
{
    if (m_port)
        return {};
    QString problem;
    std::unique_ptr<BenchPort> port = m_makePort(problem);
    if (!port)
        return problem.isEmpty() ? QStringLiteral("the port could not be made") : problem;
    // Queued: the port tells of a frame from inside its own reading, and the next step may
    // unplug it, which ends the port.
    connect(
        port.get(), &BenchPort::frameTaken, this,
        [this] {
            // Told of before the port or the device on it changed, a frame is no frame of the
            // device there now.
            if (!m_awaitingFrame || !m_port || !m_device ||
                m_port->framesTaken() == m_framesAtConnect)
                return;
            // Both flags are cleared before runNext, which may reach another wait and set them
            // again.
            m_awaitingFrame = false;
            m_running = false;
            runNext();
        },
        Qt::QueuedConnection);
    m_port = std::move(port);
    if (m_device)
        connectDevice();
    return {};
}

void Bench::unplug()
{
    // A device given while unplugged waits for the port: unplugged again, it still does.
    if (!m_port)
        return;
    m_port.reset();
    m_device.reset();
}

// Needs both m_port and m_device. The port's count runs on across devices, so the count at
// connection is the baseline: if it is 3 here, a frame for this device shows as 4.
void Bench::connectDevice()
{
    m_port->connectDevice(*m_device);
    m_framesAtConnect = m_port->framesTaken();
}

// With nothing waiting, the step runs before this returns, and ended may be emitted from inside
// the call; otherwise it stays queued.
void Bench::add(const BenchStep& step)
{
    if (m_ended)
        return; // nothing is played past the end
    m_steps.append(step);
    runNext();
}

void Bench::runNext()
{
    while (!m_ended && !m_running && !m_steps.isEmpty()) {
        // Taken off the list before it runs, so the list holds only steps still to come.
        const BenchStep step = m_steps.takeFirst();
        switch (step.kind) {
        case BenchStep::Kind::Device:
            m_device = step;
            if (m_port)
                connectDevice();
            break;
        // While unplugged this drops the device that was waiting for the port.
        case BenchStep::Kind::Gone:
            m_device.reset();
            if (m_port)
                m_port->disconnectDevice();
            break;
        case BenchStep::Kind::Wait:
            // Even "wait 0" leaves the loop; the next step runs from the timer's timeout.
            m_running = true;
            m_wait.start(step.wait);
            break;
        case BenchStep::Kind::Written:
            // A frame taken since the device was connected counts, even if it came before this
            // step. The baseline does not move, so a second "written" for the same device passes
            // at once.
            if (!m_port || !m_device || m_port->framesTaken() == m_framesAtConnect) {
                m_running = true;
                m_awaitingFrame = true;
            }
            break;
        case BenchStep::Kind::Unplug:
            unplug();
            break;
        // "device 5 9600", "unplug", "plug" leaves the line empty, since unplugging dropped the
        // device; "unplug", "device 5 9600", "plug" connects it.
        case BenchStep::Kind::Plug:
            if (const QString problem = plug(); !problem.isEmpty()) {
                m_ended = true;
                emit ended(problem);
                return;
            }
            break;
        case BenchStep::Kind::End:
            // Set before the signal, so a step added by a receiver is ignored.
            m_ended = true;
            emit ended({});
            return;
        }
    }
}

} // namespace brenhollow
