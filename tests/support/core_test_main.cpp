#include <QCoreApplication>
#include <gtest/gtest.h>

// One application object for event loops and timers; nothing here draws.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
