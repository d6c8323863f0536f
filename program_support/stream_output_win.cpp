/*
 * Writes each block straight through the C stream for standard output or error and flushes it, so
 * nothing is queued: the notifier step and the drain have nothing to do. The first failure is kept
 * and signalled, and later blocks are ignored.
 */
#include "stream_output.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>

namespace brenhollow {

// A console or a file: written through at once.
StreamOutput::StreamOutput(int descriptor, QObject* parent)
    : QObject(parent), m_descriptor(descriptor)
{}

StreamOutput::~StreamOutput() = default;

void StreamOutput::put(const QByteArray& bytes)
{
    if (m_failure != 0 || bytes.isEmpty())
        return;
    std::FILE* stream = m_descriptor == 2 ? stderr : stdout;
    const auto size = static_cast<std::size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stream) != size || std::fflush(stream) != 0) {
        m_failure = errno != 0 ? errno : EIO;
        emit failed(m_failure);
    }
}

void StreamOutput::writeSome() {}

void StreamOutput::drain(std::optional<std::chrono::milliseconds>) {}

} // namespace brenhollow
