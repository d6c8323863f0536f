#include "termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace brenhollow {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Read by handlers on any thread. The destructor clears the descriptor, then waits until no
// handler is between reading it and writing to it, and only then closes the pipe: a handler
// never writes to a closed descriptor, nor to one that the process has reused since.
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_handlersRunning{0};
std::atomic<int> g_first{0};
std::atomic<bool> g_endAtOnce{false};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

extern "C" void onTerminationSignal(int number)
{
    const int savedErrno = errno;
    int first = 0;
    // A second signal: whoever sends it will not wait for the orderly end of the first.
    if (!g_first.compare_exchange_strong(first, number))
        ::_exit(128 + first);
    if (g_endAtOnce.load())
        ::_exit(128 + number);
    g_handlersRunning.fetch_add(1);
    if (const int fd = g_writeEnd.load(); fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    g_handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

[[noreturn]] void fail(const char* what, int errorNumber)
{
    throw std::runtime_error(std::string(what) + " (" + std::strerror(errorNumber) + ")");
}

} // namespace

struct TerminationSignals::Saved
{
    std::array<int, 2> pipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    std::size_t installed = 0;

    // Puts back what was there before, newest first, then lets the pipe go.
    void restore() noexcept
    {
        while (installed > 0) {
            --installed;
            ::sigaction(kSignals[installed], &previous[installed], nullptr);
        }
        g_writeEnd.store(-1);
        g_endAtOnce.store(false);
        while (g_handlersRunning.load() != 0)
            ::sched_yield();
        g_first.store(0);
        for (int& end : pipe) {
            if (end >= 0)
                ::close(end);
            end = -1;
        }
    }
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), m_saved(std::make_unique<Saved>())
{
    if (g_writeEnd.load() >= 0)
        throw std::logic_error("one TerminationSignals at a time");
    if (::pipe2(m_saved->pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        fail("could not make the signal pipe", errno);
    g_writeEnd.store(m_saved->pipe[1]);
    g_first.store(0);

    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (; m_saved->installed < kSignals.size(); ++m_saved->installed) {
        const std::size_t i = m_saved->installed;
        if (::sigaction(kSignals[i], &action, &m_saved->previous[i]) != 0) {
            const int savedErrno = errno;
            m_saved->restore();
            fail("could not install the signal handlers", savedErrno);
        }
    }
    m_notifier = new QSocketNotifier(m_saved->pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    delete m_notifier;
    m_saved->restore();
}

void TerminationSignals::endAtOnce()
{
    g_endAtOnce.store(true);
    // One that came before is not lost.
    if (const int number = g_first.load(); number != 0)
        ::_exit(128 + number);
}

int terminationRequested()
{
    return g_first.load();
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    while (::read(m_saved->pipe[0], &byte, 1) == 1)
        emit received(byte);
}

} // namespace brenhollow
