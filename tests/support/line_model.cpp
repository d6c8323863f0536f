/*
 * Simulates a serial line with a settings device at its end on a hand-driven clock, and runs
 * randomly drawn cases that check the window's controller and the companion's session against it.
 * Sent bytes reach onSending(), which queues echoes on the return path and device events in
 * m_events. schedule() arms one timer for the earliest of both, and fire() works off due events
 * before deliverDue() hands the port what has arrived. The lines and FrameWatch number what
 * happens from one shared counter, so a report and a frame in the same millisecond still have an
 * order.
 */
#include "line_model.h"

#include "device_link.h"
#include "device_session.h"
#include "port_error.h"
#include "protocol.h"
#include "settings_controller.h"
#include "settings_view.h"
#include "user_texts.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace brenhollow::test {

using namespace std::chrono_literals;
using Clock = TimeSource::Clock;

namespace {

// Address 5 and rate code 2 give "@005}002": eight characters, the same layout hear() takes apart
// in a write frame.
std::string report(int address, int rateCode)
{
    char text[16];
    std::snprintf(text, sizeof text, "@%03d}%03d", address, rateCode);
    return text;
}

long long msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The backslash is escaped along with the unprintable bytes, so an escape in the log can't be
// confused with sent text: a line feed shows as \x0a, a backslash as \x5c. The cast keeps bytes
// from 0x80 up from turning negative where char is signed.
std::string printable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

// The environment is read on the first call and the result kept; the variable's presence decides,
// not its value.
bool replaying()
{
    static const bool replay = std::getenv("BRENHOLLOW_MODEL_SEED") != nullptr;
    return replay;
}

} // namespace

// Noise bursts and unasked reports are drawn up front, as events 0 to 11999 ms ahead, and the
// closing schedule() arms the timer for the first. The clock, the choices and the counter are held
// by reference and must outlive the line.
PhysicalLine::PhysicalLine(ManualTime& time, Choices& choices, Setup setup, std::string name,
                           std::uint64_t& order)
    : m_time(time), m_choices(choices), m_setup(setup), m_name(std::move(name)), m_order(order),
      m_timer(time.makeTimer(TimeSource::Kind::PreciseSingleShot)), m_address(setup.address),
      m_rateCode(setup.rateCode)
{
    connect(m_timer.get(), &Timer::timeout, this, [this] { fire(); });
    for (int burst = 0; burst < m_setup.noiseBursts; ++burst)
        m_events.push_back(
            {m_time.now() + std::chrono::milliseconds{m_choices.below(12000)}, Event::Kind::Noise});
    if (m_setup.unasked && m_setup.device) {
        for (int report = 0; report < 3; ++report)
            m_events.push_back({m_time.now() + std::chrono::milliseconds{m_choices.below(12000)},
                                Event::Kind::Unasked});
    }
    schedule();
}

// Detaching first keeps a line attached twice from hearing each byte twice. The connection is
// direct because the signal carries a view, and a queued call could find the bytes behind it gone.
void PhysicalLine::attach(FakeComPort& port)
{
    detach();
    m_port = &port;
    m_sending = connect(
        &port, &ComPort::sending, this, [this](std::string_view bytes) { onSending(bytes); },
        Qt::DirectConnection);
}

// What is queued stays queued: Apply events still change the device, while bytes that fall due
// find no port and are dropped.
void PhysicalLine::detach()
{
    disconnect(m_sending);
    m_port = nullptr;
}

// The echo enters whole, as one entry, before the device hears the bytes, so an answer lands
// behind the echo of its ask even with all delays at 0. The timer is set anew at the end because
// either step may have queued something due sooner than what it waits for.
void PhysicalLine::onSending(std::string_view bytes)
{
    if (m_log)
        *m_log << "  " << msSince({}, m_time.now() - std::chrono::hours{1}) << " ms " << m_name
               << " > " << printable(bytes) << "\n";
    if (m_setup.echoes)
        enter(std::string(bytes), -1);
    for (const char byte : bytes)
        hear(byte);
    schedule();
}

// m_heard is the state: empty means between messages, anything else is a frame being gathered,
// possibly over several sends. Between messages "^" is an ask, "@" opens a frame and other bytes
// are dropped; inside a frame any byte counts towards the eight, even a "^".
void PhysicalLine::hear(char byte)
{
    if (!m_setup.device)
        return;
    if (m_heard.empty()) {
        if (byte == '^') {
            const int answer = static_cast<int>(m_answers.size());
            // The slot is taken when the ask is heard, which fixes its number and askedAt; the
            // zeros stand until the Answer event fills in what the device holds by then. The event
            // carries an index because m_answers may reallocate as it grows.
            m_answers.push_back({m_asks++, m_time.now(), 0, 0});
            m_events.push_back({m_time.now() + m_setup.answerDelay, Event::Kind::Answer, answer});
        } else if (byte == '@') {
            m_heard = "@";
        }
        return;
    }
    m_heard += byte;
    if (m_heard.size() < 8)
        return;
    // "@012}003" gives address 12 from positions 1 to 3 and rate code 3 from positions 5 to 7. The
    // byte at position 4 is not looked at.
    const int address = std::stoi(m_heard.substr(1, 3));
    const int rateCode = std::stoi(m_heard.substr(5, 3));
    m_heard.clear();
    switch (m_setup.applies) {
    case Applies::AtOnce:
        m_address = address;
        m_rateCode = rateCode;
        break;
    case Applies::Later:
        // Still storing: it stores the frame heard last.
        std::erase_if(m_events,
                      [](const Event& event) { return event.kind == Event::Kind::Apply; });
        // The delay counts from this frame: at 900 ms, frames heard at 0 and 500 ms leave a single
        // Apply at 1400 ms, with the settings of the second.
        m_events.push_back(
            {m_time.now() + m_setup.applyDelay, Event::Kind::Apply, -1, address, rateCode});
        break;
    case Applies::Never:
        break;
    }
}

void PhysicalLine::inject(std::string bytes)
{
    // Noise is made near the port: it comes now, ahead of what is still on its way.
    if (m_log)
        *m_log << "  " << msSince({}, m_time.now() - std::chrono::hours{1}) << " ms " << m_name
               << " < " << printable(bytes) << " (noise)\n";
    if (!m_port || !m_port->connected())
        return;
    // A PortError let through here would leave fire() before its final schedule(), and the timer
    // would not be armed for what is still queued.
    try {
        m_port->receive(bytes);
    } catch (const PortError& error) {
        if (onPortError)
            onPortError(error);
    }
}

// An entry is due after the return delay plus 0 to jitter ms, but not before the entry ahead of
// it. With a 40 ms delay and 60 ms jitter, one entered at 0 may be due at 100; one entered at 10
// that draws no jitter would be due at 50 and is moved to 100. This keeps m_return sorted by due
// time, which schedule() and deliverDue() rely on when they look just at its front.
void PhysicalLine::enter(std::string bytes, int answer)
{
    Clock::time_point due = m_time.now() + m_setup.returnDelay +
                            std::chrono::milliseconds{m_choices.below(
                                static_cast<std::uint32_t>(m_setup.jitter.count()) + 1)};
    if (!m_return.empty())
        due = std::max(due, m_return.back().due);
    m_return.push_back({due, std::move(bytes), answer});
}

// Must run after any change to m_events or m_return, since the one timer serves both. m_events is
// unsorted and searched in full. With nothing queued the timer stops.
void PhysicalLine::schedule()
{
    std::optional<Clock::time_point> next;
    for (const Event& event : m_events)
        next = next ? std::min(*next, event.at) : event.at;
    if (!m_return.empty())
        next = next ? std::min(*next, m_return.front().due) : m_return.front().due;
    if (!next) {
        m_timer->stop();
        return;
    }
    // Rounded up, so that the timer doesn't wake before the moment is reached: 2.3 ms left becomes
    // 3. Something already overdue gives a negative wait, which is raised to 0.
    m_timer->start(
        std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*next - m_time.now())));
}

// Events go first and delivery second, so an answer made now on a path without delay still goes
// out in this same wake.
void PhysicalLine::fire()
{
    for (;;) {
        // The earliest event is searched afresh on each round, because handling one may add
        // others. Order matters: an Apply due before an Answer changes what that answer reports.
        // Of two due at the same moment, the one queued first wins.
        auto due = std::min_element(m_events.begin(), m_events.end(),
                                    [](const Event& a, const Event& b) { return a.at < b.at; });
        if (due == m_events.end() || due->at > m_time.now())
            break;
        // Copied and erased before it is handled: noise reaching the port can make the program
        // send, and hear() then adds to m_events, which would invalidate the iterator.
        const Event event = *due;
        m_events.erase(due);
        switch (event.kind) {
        case Event::Kind::Answer: {
            Answer& answer = m_answers[static_cast<std::size_t>(event.answer)];
            // The settings are taken now, not when the ask came, so a frame stored during the
            // answer delay already shows in this answer.
            answer.address = m_address;
            answer.rateCode = m_rateCode;
            enter(report(m_address, m_rateCode), event.answer);
            break;
        }
        case Event::Kind::Apply:
            m_address = event.address;
            m_rateCode = event.rateCode;
            break;
        case Event::Kind::Noise:
            inject(noise());
            break;
        case Event::Kind::Unasked: {
            const int answer = static_cast<int>(m_answers.size());
            // Ask number -1 keeps this report out of the count of asks, while it still counts as a
            // report of the device's settings.
            m_answers.push_back({-1, m_time.now(), m_address, m_rateCode});
            enter(report(m_address, m_rateCode), answer);
            break;
        }
        }
    }
    deliverDue();
    schedule();
}

// One to four bytes, each with an even chance of coming from the protocol's own characters or from
// all 256 values, so noise often looks like part of a message.
std::string PhysicalLine::noise()
{
    static constexpr std::string_view marks = "^@}0123456789";
    std::string bytes;
    const int count = m_choices.between(1, 4);
    for (int i = 0; i < count; ++i) {
        bytes += m_choices.percent(50) ? marks[m_choices.below(marks.size())]
                                       : static_cast<char>(m_choices.below(256));
    }
    return bytes;
}

void PhysicalLine::deliverDue()
{
    // Everything due now comes back as one stream, to be cut anywhere.
    std::string stream;
    std::vector<std::pair<std::size_t, int>> starts; // where each answer begins in it
    while (!m_return.empty() && m_return.front().due <= m_time.now()) {
        Entry entry = std::move(m_return.front());
        // Entries leave the queue before anything reaches the port, since a program that sends in
        // response to a chunk may add new ones meanwhile.
        m_return.pop_front();
        if (m_setup.noisePercent > 0 &&
            m_choices.percent(static_cast<std::uint32_t>(m_setup.noisePercent))) {
            // Inside a report or an echo a digit would make another number of it, which the
            // protocol has no check for: there, any byte but a digit.
            const std::size_t at =
                m_choices.below(static_cast<std::uint32_t>(entry.bytes.size()) + 1);
            std::string bytes = noise();
            if (at > 0 && at < entry.bytes.size())
                std::erase_if(bytes, [](char c) { return c >= '0' && c <= '9'; });
            entry.bytes.insert(at, bytes);
        }
        // The offset is where this entry begins in the joined stream, counting any noise put ahead
        // of it. Echoes carry -1 and are not tracked.
        if (entry.answer >= 0)
            starts.emplace_back(stream.size(), entry.answer);
        stream += entry.bytes;
    }
    if (stream.empty())
        return;
    // Half the time one to three cuts are added, sorted between the two ends. Equal cuts make
    // empty pieces: 8 bytes with cuts 0, 3, 3, 8 go out as bytes 0 to 2 and 3 to 7. A source that
    // picks 0 throughout adds one cut at 0, which leaves the stream whole.
    std::vector<std::size_t> cuts{0, stream.size()};
    if (m_choices.percent(50)) {
        for (int cut = m_choices.between(1, 3); cut > 0; --cut)
            cuts.push_back(m_choices.below(static_cast<std::uint32_t>(stream.size())));
    }
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
        // Asked again for every piece, because what the program does with one piece may close the
        // port; the rest of the stream is then lost.
        if (!m_port || !m_port->connected())
            return; // lost on a closed port, or on a line the port no longer reaches
        // An answer is marked with the piece that holds its start, and before receive() runs. The
        // program may send a frame from inside receive(), and the check on that frame must already
        // find the answer delivered, with a lower number than the frame gets.
        for (const auto& [at, answer] : starts) {
            if (at >= cuts[piece] && at < cuts[piece + 1]) {
                m_answers[static_cast<std::size_t>(answer)].delivered = true;
                m_answers[static_cast<std::size_t>(answer)].deliveredAt = m_time.now();
                m_answers[static_cast<std::size_t>(answer)].order = ++m_order;
            }
        }
        if (cuts[piece + 1] == cuts[piece])
            continue;
        if (m_log)
            *m_log << "  " << msSince({}, m_time.now() - std::chrono::hours{1}) << " ms " << m_name
                   << " < " << printable(stream.substr(cuts[piece], cuts[piece + 1] - cuts[piece]))
                   << "\n";
        try {
            m_port->receive(
                std::string_view(stream).substr(cuts[piece], cuts[piece + 1] - cuts[piece]));
        } catch (const PortError& error) {
            if (onPortError)
                onPortError(error);
        }
    }
}

// Tells the settings the device started with, not those it holds now. The names in the array
// follow the order of Applies, which indexes it.
std::string PhysicalLine::describe() const
{
    static constexpr const char* applies[] = {"at once", "later", "never"};
    std::ostringstream text;
    text << m_name << ": " << (m_setup.echoes ? "echoing" : "plain") << ", "
         << (m_setup.device
                 ? "device " + report(m_setup.address, m_setup.rateCode) + " applies " +
                       applies[static_cast<int>(m_setup.applies)] +
                       (m_setup.applies == Applies::Later
                            ? " after " + std::to_string(m_setup.applyDelay.count()) + " ms"
                            : std::string())
                 : std::string("no device"))
         << ", answer " << m_setup.answerDelay.count() << " ms, return "
         << m_setup.returnDelay.count() << " ms + up to " << m_setup.jitter.count() << " ms, noise "
         << m_setup.noisePercent << "% + " << m_setup.noiseBursts << " bursts"
         << (m_setup.unasked ? ", reports unasked" : "");
    return text.str();
}

} // namespace brenhollow::test

namespace brenhollow::test {

// The order of the draws is part of what a seed means: adding, removing or moving one changes the
// cases that existing seeds produce.
PhysicalLine::Setup PhysicalLine::draw(Choices& choices)
{
    // Picks evenly from the list, so a value listed twice, like the 0 for jitter, is twice as
    // likely. The noise percentage borrows it too and takes the bare count.
    const auto pick = [&](std::initializer_list<int> values) {
        return std::chrono::milliseconds{
            *(values.begin() + choices.below(static_cast<std::uint32_t>(values.size())))};
    };
    Setup setup;
    setup.echoes = choices.percent(45);
    setup.device = choices.percent(85);
    const std::uint32_t applies = choices.below(10);
    // 0 to 4 apply at once, 5 to 7 later, 8 and 9 never: 50, 30 and 20 percent.
    setup.applies = applies < 5 ? Applies::AtOnce : applies < 8 ? Applies::Later : Applies::Never;
    setup.applyDelay = pick({10, 300, 900, 1500});
    setup.answerDelay = pick({0, 2, 20, 100, 300});
    setup.returnDelay = pick({0, 5, 40, 100, 400, 800, 1300, 2000});
    setup.jitter = pick({0, 0, 10, 60, 300});
    setup.noisePercent = choices.percent(30) ? static_cast<int>(pick({5, 20, 50}).count()) : 0;
    setup.noiseBursts = choices.percent(30) ? choices.between(1, 4) : 0;
    setup.unasked = choices.percent(10);
    setup.address = static_cast<int>(choices.below(256));
    setup.rateCode = choices.between(1, 6);
    return setup;
}

namespace {

/// The window as the controller sees it, its poll timer on the driven clock.
class ModelView final : public SettingsView
{
public:
    explicit ModelView(ManualTime& time) : m_timer(time.makeTimer(TimeSource::Kind::Repeating)) {}

    int unitAddress() override { return address; }
    void setUnitAddress(int value) override { address = std::clamp(value, 0, 255); }
    int rateIndex() const override { return rate; }
    // An index outside 0 to 5 becomes -1, no rate chosen. Indexes run one below rate codes, so
    // index 0 is rate code 1.
    void setRateIndex(int index) override { rate = index >= 0 && index <= 5 ? index : -1; }
    void setConnectCaption(const QString&) override {}
    // A timer that already runs is not started again, so enabling it twice doesn't put off the
    // next poll.
    void setPollTimerEnabled(bool enabled) override
    {
        if (!enabled)
            m_timer->stop();
        else if (!m_timer->isActive())
            m_timer->start(kPollPeriod);
    }
    void showErrorBox(const QString&) override {}
    void showInformationBox(const QString& text) override { onInformation(text); }
    void showUnhandledError(const QString&) override {}
    void closeWindow() override {}

    [[nodiscard]] Timer& timer() { return *m_timer; }

    int address = 0;
    int rate = 0;
    // Starts as a function that does nothing, because calling an empty std::function would throw.
    std::function<void(const QString&)> onInformation = [](const QString&) {};

private:
    std::unique_ptr<Timer> m_timer;
};

// Settings as the device counts them, with rate codes from 1 rather than the view's index from 0.
struct Settings
{
    int address = 0;
    int rateCode = 0;
};

// The device check comes first because a line without a device still returns the address and rate
// code it was set up with.
bool holds(const PhysicalLine& line, const Settings& settings)
{
    return line.setup().device && line.address() == settings.address &&
           line.rateCode() == settings.rateCode;
}

/// Whether a report of other settings than @p wanted reached the port after @p after, as the
/// line tells it; @p counts says which answers may count.
bool reportedOtherSince(const std::vector<const PhysicalLine*>& lines, const Settings& wanted,
                        std::uint64_t after,
                        const std::function<bool(const PhysicalLine::Answer&)>& counts)
{
    for (const PhysicalLine* line : lines) {
        for (const PhysicalLine::Answer& answer : line->answers()) {
            // Compares numbers from the shared counter rather than times, as a report and a frame
            // can share a moment on the driven clock.
            if (answer.delivered && answer.order > after && counts(answer) &&
                (answer.address != wanted.address || answer.rateCode != wanted.rateCode))
                return true;
        }
    }
    return false;
}

/// Frames as the program sends them, each checked against what had come back before it.
class FrameWatch
{
public:
    // The connection captures this object but is tied to the port, so the watch must stay in place
    // for as long as the port may send.
    FrameWatch(ComPort& port, std::uint64_t& order, ManualTime& time,
               std::function<void(bool resend)> onFrame)
        : m_order(order), m_time(time), m_onFrame(std::move(onFrame))
    {
        QObject::connect(
            &port, &ComPort::sending, &port,
            [this](std::string_view bytes) {
                // Counts a send as a write frame when it is exactly one frame long and opens with
                // the address mark, so asks pass by. A frame has to go out in a single send to be
                // seen.
                if (bytes.size() != kFrameSize || bytes.front() != kAddressStart)
                    return;
                const bool resend = !m_firstDue;
                m_firstDue = false;
                // Called before the fields below are updated, so the check still sees the number
                // and time of the previous frame.
                m_onFrame(resend);
                lastOrder = ++m_order;
                lastAt = m_time.now();
                ++frames;
            },
            Qt::DirectConnection);
    }

    /// The next frame is a write's first.
    void newWrite() { m_firstDue = true; }
    // For a write that may have sent nothing: a flag left set would pass off a later repeat as a
    // first frame.
    void noWrite() { m_firstDue = false; }

    std::uint64_t lastOrder = 0;
    Clock::time_point lastAt{};
    int frames = 0;

private:
    std::uint64_t& m_order;
    ManualTime& m_time;
    std::function<void(bool)> m_onFrame;
    bool m_firstDue = false;
};

} // namespace

// Draws the lines first, then the actions, plays the actions in order of time, and lets the clock
// run on before the last check. The other checks run from callbacks while the clock advances.
Verdict runWindowCase(Choices& choices)
{
    ManualTime time;
    const Clock::time_point start = time.now();
    std::uint64_t order = 0;
    PhysicalLine first(time, choices, PhysicalLine::draw(choices), "line", order);
    PhysicalLine second(time, choices, PhysicalLine::draw(choices), "other line", order);
    PhysicalLine* line = &first;
    FakeComPort port;
    line->attach(port);
    ModelView view(time);
    DeviceLink* link = nullptr;
    std::unique_ptr<SettingsController> controller;
    // The link needs handlers that call the controller, and the controller needs the link. The
    // handlers therefore capture the still empty pointer by reference, and it must be filled
    // before the first packet arrives.
    DeviceLink wired(port, {[&](const Packet& p) { controller->ComDataPacket1Packet(p); },
                            [&](const Packet& p) { controller->ComDataPacket2Packet(p); },
                            {},
                            {}});
    link = &wired;
    controller = std::make_unique<SettingsController>(port, view, link);

    std::ostringstream story;
    story << first.describe() << "\n" << second.describe() << "\n";
    if (replaying()) {
        first.logTo(&story);
        second.logTo(&story);
    }
    const auto now = [&] { return msSince(start, time.now()); };
    Verdict verdict;
    // Keeps the first failure, since later ones may just follow from it.
    const auto fail = [&](const std::string& what) {
        if (verdict.failure.empty())
            verdict.failure = what + " at " + std::to_string(now()) + " ms";
    };
    std::optional<Settings> written;
    // Both lines have to be quiet, because a port switch can bring in the second halfway through.
    const bool quiet =
        !first.noisy() && !second.noisy() && !first.setup().unasked && !second.setup().unasked;
    FrameWatch frames(port, order, time, [&](bool resend) {
        // The window sends the frame again for a report of other settings that began after the
        // last frame, and for nothing else.
        if (resend && quiet && written &&
            !reportedOtherSince({&first, &second}, *written, frames.lastOrder,
                                [](const PhysicalLine::Answer&) { return true; }))
            fail("the frame went again with no report of other settings since the last one");
    });
    std::optional<Clock::time_point> downloadedAt;
    view.onInformation = [&](const QString& text) {
        if (text != texts::kSettingsDownloaded)
            return;
        story << now() << " ms: \"Settings Downloaded.\"\n";
        if (!downloadedAt)
            downloadedAt = time.now();
        // Not limited to quiet lines, so it also covers noisy ones; line is read through the
        // pointer and means the line the port reaches now.
        if (!written || !holds(*line, *written))
            fail("\"Settings Downloaded.\" while the device holds " +
                 std::to_string(line->address()) + "/" + std::to_string(line->rateCode()));
    };
    // As the window shows what leaves an operation: a lost device takes the lost path.
    const auto shown = [&](const PortError& error) { controller->showPortFailure(error); };
    first.onPortError = shown;
    second.onPortError = shown;
    QObject::connect(&view.timer(), &Timer::timeout, &view.timer(), [&] {
        // Caught here so that the exception doesn't travel out through the timer's signal, which
        // Qt doesn't support.
        try {
            controller->Timer1Timer();
        } catch (const PortError& error) {
            shown(error);
        }
    });

    // The order matches names below, which is indexed by the enum's value.
    enum class Action
    {
        Connect,
        Disconnect,
        Read,
        Write,
        Unplug,
        Switch
    };
    static constexpr const char* names[] = {"CONNECT", "DISCONNECT", "Read",
                                            "Write",   "unplug",     "port switch"};
    std::vector<std::pair<int, Action>> actions;
    if (choices.percent(80))
        actions.emplace_back(0, Action::Connect);
    for (int count = choices.between(1, 7); count > 0; --count) {
        // Out of 100: 15 connect, 8 disconnect, 17 read, 45 write, 7 unplug and 8 switch. A 41,
        // for example, is a write.
        const std::uint32_t kind = choices.below(100);
        const Action action = kind < 15   ? Action::Connect
                              : kind < 23 ? Action::Disconnect
                              : kind < 40 ? Action::Read
                              : kind < 85 ? Action::Write
                              : kind < 92 ? Action::Unplug
                                          : Action::Switch;
        actions.emplace_back(choices.between(0, 9000), action);
    }
    // Stable, so actions at the same millisecond keep the order they were drawn in and an opening
    // CONNECT at 0 stays first.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    int writesSent = 0;
    // Closed, unplugged or switched: the next port may bring answers and echoes of the last.
    bool disturbed = false;
    int asksBeforeWrite = 0;
    // Unasked reports are left out. As asks are numbered from 0, the count is also the number the
    // next ask will get: after asks 0, 1 and 2 it is 3.
    const auto asksHeard = [&] {
        return static_cast<int>(std::count_if(line->answers().begin(), line->answers().end(),
                                              [](const auto& a) { return a.ask >= 0; }));
    };
    for (const auto& [at, action] : actions) {
        // Runs whatever falls due up to the action's moment. The sorting above keeps the step from
        // being negative.
        time.advance(std::chrono::milliseconds{at - now()});
        story << now() << " ms: " << names[static_cast<int>(action)];
        if (action == Action::Write) {
            view.address = static_cast<int>(choices.below(256));
            view.rate = static_cast<int>(choices.below(6));
            story << " " << view.address << "/" << view.rate + 1;
        }
        story << "\n";
        try {
            switch (action) {
            case Action::Connect:
                // The same click handler serves to connect and to disconnect, so the port's state
                // is tested first to make each action go one way.
                if (!port.connected()) {
                    port.loseDeviceOnWrite = false; // plugged back in
                    controller->Connect1Click();
                }
                break;
            case Action::Disconnect:
                if (port.connected()) {
                    controller->Connect1Click();
                    disturbed = true;
                }
                break;
            case Action::Read:
                controller->btReadDataClick();
                break;
            case Action::Write: {
                // Set before the click, because a frame sent during the click is checked against
                // it. The asks are counted first for the same reason: the click may send one
                // itself.
                written = Settings{view.address, view.rate + 1};
                asksBeforeWrite = asksHeard();
                frames.newWrite();
                controller->btWriteDataClick();
                frames.noWrite();
                if (port.connected())
                    ++writesSent;
                break;
            }
            case Action::Unplug:
                if (port.connected()) {
                    // Found by the port's read side, or by the next send.
                    if (choices.percent(50)) {
                        port.loseDevice();
                        controller->ComPort1Lost(QStringLiteral("lost"));
                    } else {
                        port.loseDeviceOnWrite = true;
                    }
                    disturbed = true;
                }
                break;
            case Action::Switch: {
                const bool wasOpen = port.connected();
                if (wasOpen)
                    port.close();
                // The old line lets go before the new one takes the port, and the port opens last,
                // so whatever opening it sends goes to the new line.
                line->detach();
                line = line == &first ? &second : &first;
                port.setPort(line == &first ? QStringLiteral("ttyS0") : QStringLiteral("ttyS1"));
                line->attach(port);
                if (wasOpen)
                    port.open();
                disturbed = true;
                break;
            }
            }
        } catch (const PortError& error) {
            story << "  (failed)\n";
            shown(error);
        }
    }
    // The last action comes at 9000 ms at the latest, which leaves at least 7 s. The slowest
    // answer that can be drawn takes 300 + 2000 + 300 = 2600 ms.
    time.advance(std::chrono::milliseconds{16000 - now()});

    // A quiet ordered line whose device takes the frame at once: the answer to the second ask
    // after the write confirms it at the latest.
    const PhysicalLine::Setup& setup = line->setup();
    if (verdict.failure.empty() && quiet && writesSent == 1 && !disturbed && setup.device &&
        setup.applies == PhysicalLine::Applies::AtOnce) {
        for (const PhysicalLine::Answer& answer : line->answers()) {
            // asksBeforeWrite is the number of the first ask after the write, so one more is the
            // second. A message in the same moment as the answer is in time, and an answer that
            // was not delivered proves nothing.
            if (answer.ask == asksBeforeWrite + 1 && answer.delivered &&
                (!downloadedAt || *downloadedAt > answer.deliveredAt))
                fail("no \"Settings Downloaded.\" by the answer to the second ask after the "
                     "write");
        }
    }
    if (!verdict.failure.empty())
        verdict.story = story.str();
    return verdict;
}

// Runs one write session to its end, with the repeat check made as frames go out and the others
// once the session has ended or the time is up.
Verdict runCompanionCase(Choices& choices)
{
    ManualTime time;
    const Clock::time_point start = time.now();
    std::uint64_t order = 0;
    PhysicalLine line(time, choices, PhysicalLine::draw(choices), "line", order);
    auto owned = std::make_unique<FakeComPort>();
    // The session takes over the port below; this reference remains for unplugging it.
    FakeComPort& port = *owned;
    line.attach(port);
    const Settings wanted{static_cast<int>(choices.below(256)), choices.between(1, 6)};
    // -1: never unplugged; found by the port's read side, or by the next send.
    const int lossAt = choices.percent(15) ? choices.between(0, 8000) : -1;
    const bool lossOnSend = choices.percent(50);

    std::ostringstream story;
    if (replaying())
        line.logTo(&story);
    story << line.describe() << "\nwrite " << wanted.address << "/" << wanted.rateCode
          << (lossAt >= 0 ? ", unplugged at " + std::to_string(lossAt) + " ms" +
                                (lossOnSend ? ", found by a send" : "")
                          : std::string())
          << "\n";
    const auto now = [&] { return msSince(start, time.now()); };
    Verdict verdict;
    const auto fail = [&](const std::string& what) {
        if (verdict.failure.empty())
            verdict.failure = what + " at " + std::to_string(now()) + " ms";
    };
    const bool quiet = !line.noisy() && !line.setup().unasked;
    FrameWatch frames(port, order, time, [&](bool resend) {
        story << now() << " ms: frame" << (resend ? " again" : "") << "\n";
        // Measured from the previous frame, as FrameWatch updates lastAt after this call. Answers
        // to asks made sooner don't justify a repeat, since the device may still have been storing
        // the frame.
        const Clock::time_point settled = frames.lastAt + kPollPeriod;
        if (resend && quiet &&
            !reportedOtherSince({&line}, wanted, frames.lastOrder,
                                [&](const PhysicalLine::Answer& answer) {
                                    return answer.ask >= 0 && answer.askedAt >= settled;
                                }))
            fail("the frame went again with no answer of other settings to an ask a second "
                 "after the last one");
    });
    // Has to come before start(), or the session's first frame would be taken for a repeat.
    frames.newWrite();
    cli::DeviceSession session(QStringLiteral("ttyMODEL"), std::move(owned),
                               cli::WriteRequest{wanted.address, BusRate::ofCode(wanted.rateCode)},
                               std::chrono::seconds{10}, time);
    session.start();
    bool lost = false;
    long long confirmedAt = -1;
    QObject::connect(&session, &cli::DeviceSession::done, &session, [&] {
        if (session.outcome().confirmed)
            confirmedAt = now();
    });
    // Runs a second past the 10 s given to the session, so one that fails to end is noticed. The
    // 50 ms steps also set when a loss takes effect: one drawn for 1230 ms happens at 1250.
    while (!session.finished() && now() < 11000) {
        time.advance(50ms);
        if (lossAt >= 0 && !lost && now() >= lossAt) {
            lost = true;
            if (lossOnSend)
                port.loseDeviceOnWrite = true;
            else
                port.loseDevice();
        }
    }
    const cli::Outcome& outcome = session.outcome();
    story << now() << " ms: " << (outcome.confirmed ? "confirmed" : "not confirmed") << " ("
          << outcome.error.toStdString() << ")\n";
    if (!session.finished())
        fail("the session did not end");
    if (outcome.confirmed && !holds(line, wanted))
        fail("confirmed while the device holds " + std::to_string(line.address()) + "/" +
             std::to_string(line.rateCode()));
    const PhysicalLine::Setup& setup = line.setup();
    // A device that stores later counts if it is done within one poll period. With a period of one
    // second, the drawn delays of 10, 300 and 900 ms qualify and 1500 doesn't.
    const bool takes =
        setup.applies == PhysicalLine::Applies::AtOnce ||
        (setup.applies == PhysicalLine::Applies::Later && setup.applyDelay <= kPollPeriod);
    // The longest one answer can take. With 400 + 60 + 100 = 560 ms, the last check allows
    // max(1120, 1560) + 50 = 1610 ms; from 1000 ms up, the two round trips become the larger
    // bound. Lines slower than 1500 ms are left out of both checks.
    const auto latency = (setup.returnDelay + setup.jitter + setup.answerDelay).count();
    if (quiet && !lost && setup.device && takes && latency <= 1500 && !outcome.confirmed)
        fail("a device that takes the frame was not confirmed");
    // One that takes it at once: by the answer to the ask behind the frame, which goes once
    // the first ask is answered, or a second on.
    if (quiet && !lost && setup.device && setup.applies == PhysicalLine::Applies::AtOnce &&
        latency <= 1500 && outcome.confirmed &&
        confirmedAt > std::max(2 * latency, 1000 + latency) + 50)
        fail("confirmed only at " + std::to_string(confirmedAt) + " ms");
    // The story goes along with a failure; a case that passed returns both strings empty.
    if (!verdict.failure.empty())
        verdict.story = story.str();
    return verdict;
}

} // namespace brenhollow::test
