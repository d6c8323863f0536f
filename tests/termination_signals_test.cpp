/*
 * Checks that a termination signal is reported through the event loop, that a second instance is
 * refused without harming the first, and that destroying the first restores the earlier handler.
 * The fixture puts a counting handler under SIGHUP, whose default action would end the test
 * program.
 */
#include "termination_signals.h"
#include "wait.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

// Atomic because a signal handler changes it.
std::atomic<int> g_previousRan{0};
extern "C" void previousHandler(int)
{
    g_previousRan.fetch_add(1);
}

// SIGHUP goes to a harmless handler of the test's while it runs, and back afterwards.
class Termination : public testing::Test
{
protected:
    void SetUp() override
    {
        struct sigaction counting
        {
        };
        counting.sa_handler = previousHandler;
        sigemptyset(&counting.sa_mask);
        ASSERT_EQ(::sigaction(SIGHUP, &counting, &m_original), 0);
    }
    void TearDown() override { ::sigaction(SIGHUP, &m_original, nullptr); }

    struct sigaction m_original
    {
    };
};

TEST_F(Termination, SignalArrivesOnTheEventLoopAndThePreviousHandlerComesBack)
{
    {
        TerminationSignals termination;
        int received = 0;
        QObject::connect(&termination, &TerminationSignals::received,
                         [&received](int number) { received = number; });
        // Tried before the signal is raised, so the delivery below also tests the surviving
        // instance.
        EXPECT_THROW(TerminationSignals second, std::logic_error);
        ::raise(SIGHUP);
        EXPECT_TRUE(test::waitFor([&] { return received != 0; }));
        EXPECT_EQ(received, SIGHUP) << "the refused second instance took the first one's pipe";
    }
    // The instance is gone here, and raise returns only after the handler has run, so no waiting
    // is needed.
    const int before = g_previousRan.load();
    ::raise(SIGHUP);
    EXPECT_EQ(g_previousRan.load(), before + 1);
}

} // namespace
} // namespace brenhollow
