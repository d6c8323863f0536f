/*
 * Runs the built programs as child processes, makes their start fail, and judges them only by exit
 * status, exit code and standard error. One parameterised test starts each command-line program
 * under a range of descriptor limits; the other starts the window program with its display
 * variables controlled. Both want a normal exit with code 1 and a message that begins with the
 * program's prefix.
 */
#include "row_name.h"
#include "test_programs.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;

// Whatever fails at start-up (descriptors run out here) is said in one line and ends with 1,
// never with terminate(); the simulator leaves no link behind.
struct StartUp
{
    const char* name;
    const char* program;
    const char* prefix;
    // "LINK" stands for a path in the test's temporary directory, filled in at run time.
    QStringList arguments;
};

class StartUpFailures : public testing::TestWithParam<StartUp>
{
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The two conditions are nested because a preprocessor without __has_feature could not parse its
// call in the same #if as the defined() test.
#define BRENHOLLOW_SANITIZED 1
#endif
#endif

TEST_P(StartUpFailures, SayWhatFailedInOneLine)
{
#ifdef BRENHOLLOW_SANITIZED
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, and report falsely without";
#endif
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySIM"));
    QStringList arguments = GetParam().arguments;
    // The match is case-sensitive, so "--link" stays as it is and only "LINK" becomes the path.
    arguments.replaceInStrings(QStringLiteral("LINK"), link);
    const QRegularExpression line(QStringLiteral("^%1: could not [^\n]+ \\([^)\n]+\\)\n$")
                                      .arg(QString::fromLatin1(GetParam().prefix)));
    int failedAtStart = 0;
    // Standard input, output and error take three descriptors, so a limit of 4 leaves one free and
    // 16 leaves thirteen.
    for (int limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE(limit);
        QProcess process;
        // bash lowers the limit for itself, then exec puts the program in its place, so exit
        // status and signals are the program's own. The first argument after the script is $0, the
        // rest are "$@".
        process.start(QStringLiteral("bash"),
                      QStringList{"-c",
                                  QStringLiteral("ulimit -n %1; exec \"$0\" \"$@\"").arg(limit),
                                  QString::fromLatin1(GetParam().program)} +
                          arguments);
        ASSERT_TRUE(process.waitForStarted());
        // A simulator that did start prints its path and runs until it is told to end.
        process.waitForReadyRead(10000);
        // The 100 ms let a program that is already ending finish by itself.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(100)) {
            process.terminate();
            ASSERT_TRUE(process.waitForFinished(10000));
        }
        // Death by a signal counts as CrashExit, so a simulator told to terminate must handle that
        // and return.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Other output is tolerated at a given limit; the exit code is checked only where the line
        // matches.
        if (line.match(err).hasMatch()) {
            ++failedAtStart;
            EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        }
        EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link stayed";
    }
    // Without this, a run in which no start failed would pass unnoticed.
    EXPECT_GT(failedAtStart, 0) << "no limit made the start fail";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartUpFailures,
    testing::Values(StartUp{"companion",
                            BRENHOLLOW_CLI,
                            "brenhollow-cli",
                            {"read", "/dev/brenhollow-no-such-port"}},
                    StartUp{"simulator", BRENHOLLOW_SIM, "brenhollow-sim", {"--link", "LINK"}}),
    test::RowName{});

// The window without a display to show it on says so in one line and ends with 1, not with
// Qt's abort and its advice to reinstall.
TEST(StartUpWithoutADisplay, SaysSoInOneLine)
{
    const struct
    {
        const char* name;
        const char* variable; // set to the value; every other display variable unset
        const char* value;
        const char* says;
    } rows[] = {
        {"none_named", nullptr, nullptr, "DISPLAY and WAYLAND_DISPLAY are not set"},
        {"no_such_display", "DISPLAY", ":424242", "could not show the window: "},
        {"no_such_platform", "QT_QPA_PLATFORM", "brenhollow-none", "brenhollow-none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, so that the variables of the session running the tests cannot leak into a
        // row.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (row.variable)
            environment.insert(QString::fromLatin1(row.variable), QString::fromLatin1(row.value));
        QProcess window;
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(BRENHOLLOW_EXE), {});
        ASSERT_TRUE(window.waitForFinished(20000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 1);
        const QByteArray err = window.readAllStandardError();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("brenhollow: ")) << err.toStdString();
        EXPECT_TRUE(err.contains(row.says)) << err.toStdString();
    }
}

} // namespace
} // namespace brenhollow
