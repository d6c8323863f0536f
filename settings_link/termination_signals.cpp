/*
 * Carries termination signals out of handler context into the Qt event loop through a pipe. The
 * handler writes the signal's number as one byte; the notifier then wakes the owning thread, where
 * drain() emits received() for each byte. The global write end ties the handler to the one live
 * instance.
 */
#include "termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace brenhollow {

#ifdef Q_OS_UNIX
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t g_writeEnd = -1;

extern "C" void onTerminationSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::Saved
{
    std::array<int, 2> pipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), m_saved(std::make_unique<Saved>())
{
    if (g_writeEnd >= 0)
        throw std::logic_error("one TerminationSignals at a time");
    // Non-blocking at both ends: a full pipe cannot hang the handler, and drain() ends once the
    // pipe is empty.
    if (::pipe2(m_saved->pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2 failed");
    // Set before the handlers go in, so that the first signal already finds the pipe.
    g_writeEnd = m_saved->pipe[1];
    m_notifier = new QSocketNotifier(m_saved->pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &m_saved->previous[i]);
}

TerminationSignals::~TerminationSignals()
{
    // The previous handlers return before the pipe closes, so that a late signal does not write to
    // a closed descriptor.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &m_saved->previous[i], nullptr);
    g_writeEnd = -1;
    delete m_notifier;
    ::close(m_saved->pipe[0]);
    ::close(m_saved->pipe[1]);
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    while (::read(m_saved->pipe[0], &byte, 1) == 1)
        emit received(byte);
}
#else
struct TerminationSignals::Saved
{
};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::drain() {}
#endif

} // namespace brenhollow
