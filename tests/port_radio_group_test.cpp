/*
 * Clicks a radio button of a list bound to a connected fake port, then checks the port's name, its
 * connection and the list's selection. The cases are a switch that works, a close that fails and
 * an open that fails. Errors reach the test through the runner handed to bind(): it runs the work
 * it is given and turns an exception into an entry of shown.
 */
#include "fake_com_port.h"
#include "port_radio_group.h"
#include "row_name.h"

#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace brenhollow {
namespace {

// The list bound to a fake port connected to "ttyUSB0"; "ttyUSB1" is picked.
class PortSwitch : public testing::Test
{
protected:
    PortSwitch()
    {
        port.setPort(QStringLiteral("ttyUSB0"));
        port.open();
        list.bind(port, [this](const std::function<void()>& work) {
            try {
                work();
            } catch (const std::exception& error) {
                shown << QString::fromUtf8(error.what());
            }
        });
    }
    void pick(int index) { list.buttons().at(index)->click(); }

    test::FakeComPort port;
    PortRadioGroup list{QStringLiteral("Comm Port"),
                        {{QStringLiteral("ttyUSB0"), {}}, {QStringLiteral("ttyUSB1"), {}}}};
    QStringList shown;
};

TEST_F(PortSwitch, ClosesTheOldDeviceAndOpensTheNew)
{
    pick(1);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(port.port(), "ttyUSB1");
    EXPECT_EQ(list.selectedIndex(), 1);
}

TEST_F(PortSwitch, FailedCloseWithTheOldDeviceStillOpenKeepsEverythingOnIt)
{
    port.failClose = true;
    pick(1);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(port.port(), "ttyUSB0");
    EXPECT_EQ(list.selectedIndex(), 0);
}

TEST_F(PortSwitch, FailedOpenLeavesTheNewNameClosed)
{
    port.failOpen = true;
    pick(1);
    EXPECT_EQ(shown, QStringList{"Unable to open com port (win error code: 2)"});
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(port.port(), "ttyUSB1");
    // The selection follows the port's name, not its connection: the port is closed, yet both
    // stand on ttyUSB1.
    EXPECT_EQ(list.selectedIndex(), 1);
}

} // namespace
} // namespace brenhollow
