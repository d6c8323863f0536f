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

QByteArray traceLine(const QByteArray& time, bool timeIsText, const QString& port,
                     TraceDirection direction, std::string_view bytes, bool json)
{
    const bool out = direction == TraceDirection::Out;
    if (json) {
        // In the order a person reads it, which a JSON object of Qt's would sort away.
        const auto quoted = [](const QString& text) {
            const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            return array.mid(1, array.size() - 2);
        };
        return "{\"t\":" + (timeIsText ? quoted(QString::fromLatin1(time)) : time) +
               ",\"port\":" + quoted(port) + ",\"dir\":" + (out ? "\"out\"" : "\"in\"") +
               ",\"bytes\":" + quoted(QString::fromLatin1(tracedBytes(bytes))) + '}';
    }
    // A name is data: it adds no line and no terminal control.
    return (timeIsText ? time : time.rightJustified(6)) + ' ' + escapedControls(port).toUtf8() +
           (out ? " out " : " in  ") + tracedBytes(bytes);
}

WireTrace::WireTrace(std::unique_ptr<QFile> output, TraceClock clock, bool json,
                     std::size_t mostQueued)
    : m_output(std::move(output)), m_clock(clock), m_json(json), m_mostQueued(mostQueued)
{
    m_started.start();
    m_writer = std::thread([this] { writeAll(); });
}

WireTrace::~WireTrace()
{
    finish();
}

void WireTrace::record(const QString& port, TraceDirection direction, std::string_view bytes)
{
    const bool wall = m_clock == TraceClock::Wall;
    const QByteArray time =
        wall ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1()
             : QByteArray::number(m_started.elapsed());
    QByteArray line = traceLine(time, wall, port, direction, bytes, m_json);
    line += '\n';
    const std::lock_guard lock(m_mutex);
    if (m_finishing || !m_failure.isEmpty())
        return;
    if (m_queued + static_cast<std::size_t>(line.size()) > m_mostQueued) {
        ++m_dropped;
        return;
    }
    m_queued += static_cast<std::size_t>(line.size());
    m_queue.push_back(std::move(line));
    m_wake.notify_one();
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
}

void WireTrace::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
}

QString WireTrace::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

void WireTrace::writeAll()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_dropped > 0 || m_finishing; });
        if (m_queue.empty() && m_dropped == 0)
            return; // finishing, and all written
        std::deque<QByteArray> lines;
        lines.swap(m_queue);
        m_queued = 0;
        const std::uint64_t dropped = std::exchange(m_dropped, 0);
        lock.unlock();

        QByteArray text;
        for (const QByteArray& line : lines)
            text += line;
        // After the lines that were queued: those dropped came behind them.
        if (dropped > 0) {
            text += m_json ? QByteArray("{\"dropped\":") + QByteArray::number(dropped) + "}\n"
                           : "trace: " + QByteArray::number(dropped) +
                                 " lines dropped: the trace's output did not keep up\n";
        }
        const bool written = m_output->write(text) == text.size() && m_output->flush();

        lock.lock();
        if (!written) {
            m_failure = m_output->errorString();
            m_queue.clear();
            m_dropped = 0;
            return;
        }
    }
}

} // namespace brenhollow
