#include "terminals_left.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

// One application object for event loops, timers and widgets; windows never reach a screen.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A machine that can give no test its device fails none of them: they are skipped, with why.
    const auto why = GTEST_FLAG_GET(list_tests) ? std::nullopt : brenhollow::test::noTerminalLeft();
    if (why) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return brenhollow::test::kSkipped;
    }
    return RUN_ALL_TESTS();
}
