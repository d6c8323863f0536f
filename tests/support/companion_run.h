#pragma once

#include "lock_files.h"
#include "simulated_device.h"
#include "test_programs.h"
#include "wait.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace brenhollow::test {

using namespace std::chrono_literals;

// The program itself, against the test's devices and against brenhollow-sim.
constexpr const char* kResultsLost =
    "brenhollow-cli: could not write the results (No space left on device)\n";

struct Finished
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class Companion : public testing::Test
{
protected:
    // The event loop runs meanwhile, so the test's own devices answer. @p program and its
    // @p first words go before the arguments: the companion under another program.
    Finished run(const QStringList& arguments, std::chrono::milliseconds limit = 30s,
                 const QString& program = QStringLiteral(BRENHOLLOW_CLI),
                 const QStringList& first = {})
    {
        QProcess process;
        process.start(program, first + arguments);
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(test::waitFor([&] { return process.state() == QProcess::NotRunning; }, limit));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The companion started in the background, for tests that act while it runs.
    std::unique_ptr<QProcess> startCompanion(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(BRENHOLLOW_CLI), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Waits for a program started so, and what it said.
    Finished finish(QProcess& process, std::chrono::milliseconds limit = 30s)
    {
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, limit));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // The program with a terminal for its output and its messages, as script(1) gives one:
    // what the terminal showed, line ends as the terminal has them (CR LF).
    Finished onTerminal(const QStringList& arguments)
    {
        QStringList quoted{QStringLiteral(BRENHOLLOW_CLI)};
        for (const QString& argument : arguments)
            quoted << u'\'' + argument + u'\'';
        QProcess process;
        process.start(QStringLiteral("script"),
                      {"-qefc", quoted.join(u' '), QStringLiteral("/dev/null")});
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(test::waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
        return {process.exitCode(), process.readAllStandardOutput(), {}};
    }

    SimulatedDevice device;
    // A program killed at the test's limit leaves its lock behind; the test removes it.
    test::LockFileCleanup deviceLock{test::machineLockFile(device.portPath())};
};

} // namespace brenhollow::test
