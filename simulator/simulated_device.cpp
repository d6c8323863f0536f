/*
 * Plays a serial device over a pseudo-terminal, driven by the event loop's notifiers and timers.
 * Bytes read from the master collect in m_input, where requests and write frames are picked out; a
 * request becomes a report, which may wait for line time, pieces or a return delay before it joins
 * m_outgoing and is written as far as the terminal takes it. The notifiers are set again when the
 * port is opened, closed or written to. Work left to one-shot timers carries the m_generation it
 * began in and is dropped once setConnected has moved on.
 */
#include "simulated_device.h"

#include "frames.h"
#include "payload_number.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace brenhollow {
namespace {

[[noreturn]] void fail(const char* what, int errorNumber)
{
    std::string why = std::strerror(errorNumber);
    // The system's words for these name the wrong thing: no disk is full, no file is open.
    if (errorNumber == ENOSPC)
        why = "the machine's pseudo-terminals are all in use: see kernel.pty.max";
    else if (errorNumber == EMFILE)
        why = "this program has no descriptor left: see ulimit -n";
    throw std::runtime_error(std::string(what) + " (" + why + ")");
}

} // namespace

SimulatedDevice::SimulatedDevice(QObject* parent) : QObject(parent)
{
    char name[128] = {};
    int slave = -1;
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        fail("could not make a pseudo-terminal", errno);
    m_portPath = QString::fromLocal8Bit(name);

    // Raw both ways before the tool opens it: no echo, no line editing, no CR/LF changes.
    const auto setUpFailed = [this] {
        // Saved first, since the closes in closeAll may overwrite errno. The cleanup has to happen
        // here: a constructor that throws gets no destructor call.
        const int savedErrno = errno;
        closeAll();
        fail("could not set up the pseudo-terminal", savedErrno);
    };
    termios raw{};
    bool rawSet = ::tcgetattr(slave, &raw) == 0;
    if (rawSet) {
        ::cfmakeraw(&raw);
        rawSet = ::tcsetattr(slave, TCSANOW, &raw) == 0;
    }
    const int savedErrno = errno;
    // A device holds no descriptor of the port: only the tool does, once it opens it. The
    // settings stay with the pseudo-terminal while the master lives.
    ::close(slave);
    // Puts back the error of the termios calls, which close may have changed, for setUpFailed to
    // read.
    errno = savedErrno;
    if (!rawSet)
        setUpFailed();
    // The read and write loops run until the master has nothing more to give or take; on a
    // blocking descriptor they would stall the event loop there.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        setUpFailed();
    // With nobody on the port the master reads EIO and polls as hung up; an open of the port
    // is what says the tool is back.
    m_opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_opens < 0 || ::inotify_add_watch(m_opens, name, IN_OPEN) < 0)
        setUpFailed();
    m_opensNotifier = std::make_unique<QSocketNotifier>(m_opens, QSocketNotifier::Read);
    connect(m_opensNotifier.get(), &QSocketNotifier::activated, this, [this] {
        // What the events say does not matter, but they must be drained or the notifier would fire
        // again at once.
        char events[4096];
        while (::read(m_opens, events, sizeof events) > 0) {
        }
        followPeer();
    });

    m_readNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &SimulatedDevice::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    // A master with room is writable nearly all the time, so this one is enabled only while output
    // is left over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &SimulatedDevice::onWritable);

    m_pieceTimer = new QTimer(this);
    m_pieceTimer->setSingleShot(true);
    connect(m_pieceTimer, &QTimer::timeout, this, &SimulatedDevice::sendPiece);
    m_returnTimer = new QTimer(this);
    m_returnTimer->setSingleShot(true);
    m_returnTimer->setTimerType(Qt::PreciseTimer);
    connect(m_returnTimer, &QTimer::timeout, this, &SimulatedDevice::returnDue);
    m_returnClock.start();
    followPeer();
}

SimulatedDevice::~SimulatedDevice()
{
    closeAll();
}

void SimulatedDevice::reportRateFor(int code, int reports)
{
    m_wrongRate = code;
    m_wrongReports = reports;
}

void SimulatedDevice::setPieces(int pieceSize, std::chrono::milliseconds gap)
{
    m_pieceSize = pieceSize;
    m_gap = gap;
}

void SimulatedDevice::setNoise(const QByteArray& before, const QByteArray& between)
{
    m_noiseBefore = before;
    m_noiseBetween = between;
}

void SimulatedDevice::setConnected(bool connected)
{
    // One-shot timers already running cannot be stopped from here; the new number makes their
    // lambdas do nothing.
    ++m_generation;
    m_connected = connected;
    // Must be cleared here: the timer that would have ended the restart belongs to the old
    // generation and no longer counts.
    m_restarting = false;
    m_input.clear();
    m_pieces.clear();
    m_outgoing.clear();
    m_pieceTimer->stop();
    m_returning.clear();
    m_returnTimer->stop();
    followPeer();
}

void SimulatedDevice::setReading(bool reading)
{
    m_reading = reading;
    followPeer();
}

bool SimulatedDevice::peerPresent() const
{
    // poll reports POLLHUP whether asked for or not, and a timeout of 0 returns at once. The check
    // for a negative descriptor is needed because poll skips those and would leave revents at 0,
    // which looks like a peer.
    pollfd master{m_master, POLLIN, 0};
    return m_master >= 0 && ::poll(&master, 1, 0) >= 0 && (master.revents & POLLHUP) == 0;
}

void SimulatedDevice::followPeer()
{
    // Listening on a hung-up master would wake the loop for ever.
    const bool present = peerPresent();
    if (m_readNotifier)
        m_readNotifier->setEnabled(m_reading && present);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(present && !m_outgoing.isEmpty());
}

void SimulatedDevice::sendReport()
{
    queueReport();
}

void SimulatedDevice::sendRaw(const QByteArray& bytes)
{
    if (m_master < 0)
        return;
    if (m_returnDelay.count() > 0) {
        // Each entry keeps its own due time: with a delay of 50 ms, bytes sent at 100 are due at
        // 150. A timer already running is left alone, as it waits for an older entry that must go
        // first.
        m_returning.emplace_back(m_returnClock.elapsed() + m_returnDelay.count(), bytes);
        if (!m_returnTimer->isActive())
            m_returnTimer->start(m_returnDelay);
        return;
    }
    m_outgoing += bytes;
    onWritable();
}

void SimulatedDevice::returnDue()
{
    const qint64 now = m_returnClock.elapsed();
    // Stops at the first entry not yet due, which keeps the order. With entries due at 150 and 170
    // and the timer firing at 152, the first goes out and the timer is started again for 18 ms.
    while (!m_returning.empty() && m_returning.front().first <= now) {
        m_outgoing += m_returning.front().second;
        m_returning.pop_front();
    }
    onWritable();
    if (!m_returning.empty())
        m_returnTimer->start(std::chrono::milliseconds(m_returning.front().first - now));
}

void SimulatedDevice::hangUp(HangUp how)
{
    if (m_master < 0)
        return;
    if (how == HangUp::VirtualHangUp) {
        const QByteArray path = m_portPath.toLocal8Bit();
        // O_NOCTTY keeps the port from becoming this process's controlling terminal. If the open
        // fails, the master is still closed below.
        const int port = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port >= 0) {
            ::ioctl(port, TIOCVHANGUP);
            ::close(port);
        }
    }
    closeAll();
}

void SimulatedDevice::closeAll()
{
    // The notifiers go before the descriptors they watch, so none is left on a closed or reused
    // number. Setting both descriptors to -1 afterwards lets the destructor call this again after
    // hangUp.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_opensNotifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    if (m_opens >= 0)
        ::close(m_opens);
    m_master = -1;
    m_opens = -1;
}

namespace {

// One byte at 19200 bit/s, 8N1: ten bits.
constexpr qint64 kByteMicroseconds = 10 * 1000000 / 19200;

} // namespace

void SimulatedDevice::setLineTime(bool lineTime)
{
    m_lineTime = lineTime;
    // Started only once: m_lineInFree and m_lineOutFree are times on this clock and would mean
    // nothing after a restart.
    if (lineTime && !m_clock.isValid())
        m_clock.start();
}

void SimulatedDevice::onReadable()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0) {
            // New bytes queue behind those still crossing, or start now if the line is idle.
            if (m_lineTime)
                m_lineInFree =
                    std::max(m_clock.nsecsElapsed() / 1000, m_lineInFree) + got * kByteMicroseconds;
            m_input.append(buffer, got);
            emit exchanged(QByteArray(buffer, got), {});
            if (m_echo) {
                // Back as it crossed the line: before the device could answer any of it.
                const QByteArray echo(buffer, got);
                emit exchanged({}, echo);
                sendRaw(echo);
            }
            continue;
        }
        // Bytes read before the close are still handled after the loop.
        if (got < 0 && errno == EIO)
            followPeer(); // the tool closed the port
        break;
    }
    handleInput();
}

namespace {

// Whether @p byte can stand at @p position of a write frame: "@", three digits, "}", three
// digits.
bool fitsFrame(qsizetype position, char byte)
{
    if (position == 0)
        return byte == kAddressStart;
    if (position == 4)
        return byte == kRateStart;
    return byte >= '0' && byte <= '9';
}

} // namespace

// Takes m_input apart from the front and leaves an unfinished frame there for the next read to
// complete. Bytes that start neither a request nor a frame are skipped one at a time.
void SimulatedDevice::handleInput()
{
    constexpr auto kFrame = static_cast<qsizetype>(kFrameSize);
    if (!m_connected || m_restarting) {
        m_input.clear(); // nobody there to hear it
        return;
    }
    while (!m_input.isEmpty() && !m_restarting) {
        if (m_input.front() == kReadRequest.front()) {
            m_input.remove(0, 1);
            ++m_readRequests;
            if (!m_silent)
                queueReport();
            continue;
        }
        if (m_input.front() != kAddressStart) {
            m_input.remove(0, 1);
            continue;
        }
        // As a device would take it: a byte that cannot belong to the frame ends it, and is
        // then taken for itself (a "^" is still a request).
        qsizetype fitting = 1;
        // For "@00^" the count stops at 3, so "@00" is dropped and "^" is then answered. For
        // "@005}" all 5 bytes fit and the input has simply run out, so they stay.
        while (fitting < std::min(m_input.size(), kFrame) && fitsFrame(fitting, m_input[fitting]))
            ++fitting;
        if (fitting < kFrame && fitting < m_input.size()) {
            m_input.remove(0, fitting);
            continue;
        }
        if (fitting < kFrame)
            return; // the rest of the frame is still to come
        // "@005}004" gives address 5 and code 4.
        const auto address = payloadToNumber(m_input.mid(1, 3).toStdString());
        const auto code = payloadToNumber(m_input.mid(5, 3).toStdString());
        m_input.remove(0, kFrame);
        // Counted and announced before the checks, so refused frames and those whose fields give
        // no number are included.
        ++m_writeFrames;
        emit frameTaken();
        if (!address || !code || m_refusing)
            continue;
        if (m_applyDelay.count() <= 0) {
            store(*address, *code);
            continue;
        }
        // Storing takes a while: until then it reports what it had.
        QTimer::singleShot(m_applyDelay, this, [this, a = *address, c = *code, g = m_generation] {
            if (g == m_generation)
                store(a, c);
        });
    }
    // A frame stored at once may have begun a restart in mid-buffer; what followed it goes
    // unheard.
    if (m_restarting)
        m_input.clear();
}

void SimulatedDevice::store(int address, int code)
{
    m_address = address;
    m_rateCode = code;
    if (m_restart.count() <= 0)
        return;
    m_restarting = true;
    QTimer::singleShot(m_restart, this, [this, g = m_generation] {
        if (g == m_generation)
            m_restarting = false;
    });
}

void SimulatedDevice::queueReport()
{
    // Nobody reads its answers: a device's own buffer is small, and a report that does not
    // fit is lost.
    if (m_outgoing.size() + m_pieces.size() >= kOutgoingLimit)
        return;
    int code = m_rateCode;
    if (m_wrongReports > 0) {
        code = m_wrongRate;
        --m_wrongReports;
    }
    QByteArray report = m_noiseBefore;
    report += kAddressStart;
    report += QByteArray::fromStdString(numberField(m_address));
    report += m_noiseBetween;
    report += kRateStart;
    report += QByteArray::fromStdString(numberField(code));
    // Replaces everything built above, noise included.
    if (!m_answer.isEmpty())
        report = m_answer;
    emit exchanged({}, report);
    if (m_lineTime) {
        // A report starts once the request has crossed and the report before it is out. At 520 µs
        // a byte, two "^" read together at time 0 put m_lineInFree at 1040; the 8-byte reports
        // then end at 5200 and 9360.
        m_lineOutFree = std::max(m_lineInFree, m_lineOutFree) + report.size() * kByteMicroseconds;
        const qint64 wait = m_lineOutFree - m_clock.nsecsElapsed() / 1000;
        // Rounded up to whole milliseconds so that no report is early: 5200 µs becomes 6 ms. This
        // path returns before the pieces, so line time takes precedence over setPieces.
        QTimer::singleShot(std::chrono::milliseconds((std::max<qint64>(wait, 0) + 999) / 1000),
                           Qt::PreciseTimer, this, [this, report, g = m_generation] {
                               if (g == m_generation)
                                   sendRaw(report);
                           });
        return;
    }
    if (m_pieceSize <= 0) {
        sendRaw(report);
        return;
    }
    // Reports join one stream, so a piece may span two of them. With a size of 3, "@005}004" goes
    // out as "@00", "5}0" and "04". If the timer is running, it will reach the new bytes in turn.
    m_pieces += report;
    if (!m_pieceTimer->isActive())
        sendPiece();
}

void SimulatedDevice::sendPiece()
{
    sendRaw(m_pieces.left(m_pieceSize));
    m_pieces.remove(0, m_pieceSize);
    if (!m_pieces.isEmpty())
        m_pieceTimer->start(m_gap);
}

// Runs both when bytes are added and when the master has room again. A partial write removes just
// what was taken; followPeer then enables the write notifier if anything remains and the port is
// open.
void SimulatedDevice::onWritable()
{
    while (!m_outgoing.isEmpty() && m_master >= 0) {
        const ssize_t put =
            ::write(m_master, m_outgoing.constData(), static_cast<size_t>(m_outgoing.size()));
        if (put <= 0)
            break;
        m_outgoing.remove(0, put);
    }
    followPeer();
}

SimulatedDevice::Line SimulatedDevice::line() const
{
    // On Linux the master answers with the settings of the port's side. After a hang-up the call
    // fails and the result is all zeros and false.
    termios settings{};
    if (::tcgetattr(m_master, &settings) != 0)
        return {};
    const auto rate = [](speed_t speed) {
        // speed_t values are codes, not bit rates, so they are mapped one by one; -1 marks a rate
        // not listed, while 0 means the settings could not be read.
        switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B115200:
            return 115200;
        default:
            return -1;
        }
    };
    // CSIZE masks a field of several bits, so its value is compared whole rather than tested bit
    // by bit.
    const tcflag_t size = settings.c_cflag & CSIZE;
    return {
        rate(::cfgetospeed(&settings)),    size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5,
        (settings.c_cflag & PARENB) != 0,  (settings.c_cflag & CSTOPB) != 0 ? 2 : 1,
        (settings.c_cflag & CRTSCTS) != 0, (settings.c_iflag & (IXON | IXOFF)) != 0};
}

} // namespace brenhollow
