#include "wire_trace.h"

#include "com_port.h"
#include "printable.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace brenhollow {

QByteArray tracedBytes(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
            continue;
        }
        text += "\\x";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

QByteArray traceLine(qint64 milliseconds, const QByteArray& wallClock, const QString& port,
                     TraceDirection direction, std::string_view bytes, bool json, TraceKind kind)
{
    const bool out = direction == TraceDirection::Out;
    // Words are the program's own; bytes are shown escaped.
    const QByteArray shown = kind == TraceKind::Control
                                 ? QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
                                 : tracedBytes(bytes);
    if (json) {
        // In the order a person reads it, which a JSON object of Qt's would sort away.
        const auto quoted = [](const QString& text) {
            const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            return array.mid(1, array.size() - 2);
        };
        const char* field = kind == TraceKind::Control  ? ",\"ctl\":"
                            : kind == TraceKind::Server ? ",\"server\":"
                                                        : ",\"bytes\":";
        QByteArray line = "{\"t\":" + QByteArray::number(milliseconds);
        if (!wallClock.isEmpty())
            line += ",\"time\":" + quoted(QString::fromLatin1(wallClock));
        return line + ",\"port\":" + quoted(port) + ",\"dir\":" + (out ? "\"out\"" : "\"in\"") +
               field + quoted(QString::fromLatin1(shown)) + '}';
    }
    const char* marker = kind == TraceKind::Control  ? " ctl"
                         : kind == TraceKind::Server ? " srv"
                                                     : "";
    // A name is data: it adds no line and no terminal control, and stays one field of the line
    // (a space in it, and the backslash that escapes, escaped too).
    QString field = port;
    field.replace(u'\\', QStringLiteral("\\x5c")).replace(u' ', QStringLiteral("\\x20"));
    return (wallClock.isEmpty() ? QByteArray::number(milliseconds).rightJustified(6) : wallClock) +
           ' ' + escapedControls(field).toUtf8() + marker + (out ? " out " : " in  ") + shown;
}

namespace {

// What a queued line costs beyond its bytes: the array's header and the allocator's share.
constexpr std::size_t kLineOverhead = 64;
// What the thread takes out of the queue for one write.
constexpr qsizetype kBatchBytes = 64 * 1024;

} // namespace

WireTrace::WireTrace(std::unique_ptr<QFile> output, TraceClock clock, bool json,
                     std::size_t mostQueued)
    : m_clock(clock), m_shared(std::make_shared<Shared>())
{
    m_shared->output = std::move(output);
    m_shared->json = json;
    m_shared->mostQueued = mostQueued;
    m_started.start();
    m_writer = std::thread([shared = m_shared] { writeAll(*shared); });
}

WireTrace::~WireTrace()
{
    finish();
}

void WireTrace::record(const QString& port, TraceDirection direction, std::string_view bytes,
                       TraceKind kind)
{
    // UTC, as the station's events and the journal tell their times.
    const QByteArray wall =
        m_clock == TraceClock::Wall
            ? QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1()
            : QByteArray();
    QByteArray line =
        traceLine(m_started.elapsed(), wall, port, direction, bytes, m_shared->json, kind);
    line += '\n';
    Shared& shared = *m_shared;
    const std::lock_guard lock(shared.mutex);
    if (shared.finishing || !shared.failure.isEmpty())
        return;
    const std::size_t cost = static_cast<std::size_t>(line.size()) + kLineOverhead;
    if (shared.queued + cost > shared.mostQueued) {
        ++shared.dropped;
        return;
    }
    shared.queued += cost;
    shared.queue.push_back(std::move(line));
    shared.wake.notify_one();
}

void WireTrace::follow(ComPort& port, const QString& name)
{
    // Direct: the bytes are valid only during the call.
    QObject::connect(
        &port, &ComPort::sending, &port,
        [this, name](std::string_view bytes) { record(name, TraceDirection::Out, bytes); },
        Qt::DirectConnection);
    QObject::connect(
        &port, &ComPort::arrived, &port,
        [this, name](std::string_view bytes) { record(name, TraceDirection::In, bytes); },
        Qt::DirectConnection);
    QObject::connect(
        &port, &ComPort::serverSent, &port,
        [this, name](std::string_view bytes) {
            record(name, TraceDirection::In, bytes, TraceKind::Server);
        },
        Qt::DirectConnection);
    QObject::connect(
        &port, &ComPort::negotiated, &port,
        [this, name](bool fromServer, const QString& words) {
            const QByteArray text = words.toLatin1();
            record(name, fromServer ? TraceDirection::In : TraceDirection::Out,
                   std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                   TraceKind::Control);
        },
        Qt::DirectConnection);
}

bool WireTrace::finish(std::optional<std::chrono::milliseconds> limit)
{
    if (!m_writer.joinable())
        return true;
    Shared& shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    shared.finishing = true;
    shared.wake.notify_one();
    const auto done = [&shared] { return shared.done; };
    if (limit && !shared.written.wait_for(lock, *limit, done)) {
        lock.unlock();
        m_writer.detach(); // it keeps what it uses; the process ends without it
        return false;
    }
    shared.written.wait(lock, done);
    lock.unlock();
    m_writer.join();
    return true;
}

QString WireTrace::failure() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->failure;
}

void WireTrace::writeAll(Shared& shared)
{
    std::unique_lock lock(shared.mutex);
    const auto finished = [&shared] {
        shared.done = true;
        shared.written.notify_all();
    };
    for (;;) {
        shared.wake.wait(lock, [&shared] {
            return !shared.queue.empty() || shared.dropped > 0 || shared.finishing;
        });
        if (shared.queue.empty() && shared.dropped == 0)
            return finished(); // finishing, and all written
        // A batch at a time, still counted until it is written: what waits for the output,
        // here or in the queue, stays within the bound.
        QByteArray text;
        std::size_t cost = 0;
        while (!shared.queue.empty() && text.size() < kBatchBytes) {
            text += shared.queue.front();
            cost += static_cast<std::size_t>(shared.queue.front().size()) + kLineOverhead;
            shared.queue.pop_front();
        }
        // After the lines that were queued: those dropped came behind them.
        std::uint64_t dropped = 0;
        if (shared.queue.empty())
            dropped = std::exchange(shared.dropped, 0);
        lock.unlock();

        if (dropped > 0) {
            text += shared.json ? QByteArray("{\"dropped\":") + QByteArray::number(dropped) + "}\n"
                                : "trace: " + QByteArray::number(dropped) +
                                      " lines dropped: the trace's output did not keep up\n";
        }
        const bool written = shared.output->write(text) == text.size() && shared.output->flush();

        lock.lock();
        shared.queued -= cost;
        if (!written) {
            shared.failure = shared.output->errorString();
            shared.queue.clear();
            shared.queued = 0;
            shared.dropped = 0;
            return finished();
        }
    }
}

} // namespace brenhollow
