/*
 * Writes a byte queue to a descriptor without holding up the event loop. New bytes join the end of
 * the queue and go out while poll says the stream is writable; when it is not, a write notifier
 * calls the same loop again later. The first failure empties the queue and makes later puts do
 * nothing. The final drain drops the notifier and writes in a waiting loop of its own.
 */
#include "stream_output.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace brenhollow {
namespace {

// A pipe that polls writable takes this much without blocking; more might block.
constexpr qsizetype kAtOnce = PIPE_BUF;

} // namespace

StreamOutput::StreamOutput(int descriptor, QObject* parent)
    : QObject(parent), m_descriptor(descriptor)
{
    // A reader that has gone is a failure to handle (the run ends as its own close path has
    // it), not a signal that kills the process with its port open.
    ::signal(SIGPIPE, SIG_IGN);
}

StreamOutput::~StreamOutput() = default;

void StreamOutput::put(const QByteArray& bytes)
{
    if (m_failure != 0 || bytes.isEmpty())
        return;
    m_pending += bytes;
    writeSome();
}

void StreamOutput::writeSome()
{
    while (!m_pending.isEmpty()) {
        pollfd stream{m_descriptor, POLLOUT, 0};
        // A timeout of 0 only asks. The descriptor may be in blocking mode, so each chunk needs a
        // fresh answer: on Linux 10,000 waiting bytes go out as 4,096, 4,096 and 1,808, with a
        // poll before each.
        const int ready = ::poll(&stream, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 1 && (stream.revents & (POLLERR | POLLNVAL)) != 0 &&
            (stream.revents & POLLOUT) == 0) {
            m_failure = (stream.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
            m_pending.clear();
            emit failed(m_failure);
            return;
        }
        if (ready != 1 || (stream.revents & POLLOUT) == 0)
            break; // the reader has not taken what it has yet
        const ssize_t put = ::write(m_descriptor, m_pending.constData(),
                                    static_cast<std::size_t>(std::min(m_pending.size(), kAtOnce)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN)
            break;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so EIO keeps m_failure non-zero.
            m_failure = put < 0 ? errno : EIO;
            m_pending.clear();
            m_notifier.reset();
            emit failed(m_failure);
            return;
        }
        m_pending.remove(0, put);
    }
    if (m_pending.isEmpty()) {
        // Left enabled, a write notifier would fire again and again on a writable stream with
        // nothing to send.
        if (m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &StreamOutput::writeSome);
    }
    m_notifier->setEnabled(true);
}

void StreamOutput::drain(std::optional<std::chrono::milliseconds> limit)
{
    m_notifier.reset();
    const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
    while (!m_pending.isEmpty() && m_failure == 0) {
        // -1 makes poll wait without end, for a call without a limit.
        int wait = -1;
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait = static_cast<int>(left.count());
        }
        pollfd stream{m_descriptor, POLLOUT, 0};
        const int ready = ::poll(&stream, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means the limit ran out; what still waits is then dropped below.
        if (ready != 1)
            break;
        const ssize_t put = ::write(m_descriptor, m_pending.constData(),
                                    static_cast<std::size_t>(std::min(m_pending.size(), kAtOnce)));
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (put <= 0) {
            m_failure = put < 0 ? errno : EIO;
            break;
        }
        m_pending.remove(0, put);
    }
    m_pending.clear();
}

} // namespace brenhollow
