#include "error_numbers.h"
#include "fake_view.h"
#include "hang_up_name.h"
#include "holders.h"
#include "port_error.h"
#include "row_name.h"
#include "serial_com_port.h"
#include "simulated_device.h"
#include "test_programs.h"
#include "wait.h"
#include "wired_link.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace brenhollow {
namespace {

using test::waitFor;

// The real port against a simulated device on a pseudo-terminal; never a port of the machine.
class OverPty : public testing::Test
{
protected:
    void SetUp() override
    {
        port.setPort(device.portPath());
        link.controller.Connect1Click();
        ASSERT_TRUE(port.connected()) << view.boxes.join("|").toStdString();
    }
    SettingsController& controller() { return link.controller; }
    // A Read the device answers shows the line plain, so that the report at a write's first
    // tick confirms it.
    void readOnce()
    {
        const int asked = device.readRequests();
        controller().btReadDataClick();
        ASSERT_TRUE(waitFor([&] {
            return device.readRequests() > asked && link.link.line() == EchoFilter::Line::Plain;
        }));
    }

    SimulatedDevice device;
    SerialComPort port;
    test::FakeView view;
    test::WiredLink link{port, view};
};

TEST_F(OverPty, LineSettingsAreApplied)
{
    const int fd = ::open(device.portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK), 0U);
}

TEST_F(OverPty, ReadShowsDeviceSettings)
{
    device.setAddress(17);
    device.setRateCode(3);
    controller().btReadDataClick();
    ASSERT_TRUE(waitFor([&] { return view.address == 17 && view.rate == 2; }));
    EXPECT_TRUE(view.boxes.isEmpty());
}

struct Delivery
{
    const char* name;
    int pieceSize;
    const char* noiseBefore;
    const char* noiseBetween;
};

class ReportShapes : public OverPty, public testing::WithParamInterface<Delivery>
{
};

TEST_P(ReportShapes, ReadGivesSameSettings)
{
    device.setAddress(200);
    device.setRateCode(6);
    device.setPieces(GetParam().pieceSize, std::chrono::milliseconds{15});
    device.setNoise(GetParam().noiseBefore, GetParam().noiseBetween);
    controller().btReadDataClick();
    ASSERT_TRUE(waitFor([&] { return view.address == 200 && view.rate == 5; }));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReportShapes,
                         testing::Values(Delivery{"whole", 0, "", ""}, Delivery{"bytes", 1, "", ""},
                                         Delivery{"threes_with_noise", 3, "xy", "?!"},
                                         Delivery{"noise_with_nul", 0, "\x01", "z"}),
                         test::RowName{});

TEST_F(OverPty, WriteConfirmedAfterWrongRateReport)
{
    readOnce();
    view.address = 7;
    view.rate = 3;
    device.reportRateFor(2, 1);
    controller().btWriteDataClick();
    ASSERT_TRUE(waitFor([&] { return device.writeFrames() == 1; }));
    EXPECT_EQ(device.address(), 7);
    EXPECT_EQ(device.rateCode(), 4);

    for (int tick = 0; tick < 5 && view.boxes.isEmpty(); ++tick) {
        const int before = device.writeFrames();
        controller().Timer1Timer();
        ASSERT_TRUE(
            waitFor([&] { return view.boxes.size() == 1 || device.writeFrames() > before; }));
    }
    EXPECT_EQ(view.boxes, QStringList{"Information: Settings Downloaded."});
    EXPECT_EQ(device.writeFrames(), 2); // the first, and once more after the wrong report
    EXPECT_EQ(device.readRequests(), 3);
    controller().Timer1Timer();
    EXPECT_FALSE(view.timerEnabled);
}

TEST_F(OverPty, NothingIsDeliveredWhileReportBoxIsOpen)
{
    readOnce();
    view.rate = 3;
    controller().btWriteDataClick();
    bool heldBack = false;
    view.onBox = [&](const QString&) {
        device.setAddress(99);
        device.sendReport();
        // The report reaches the port, which holds it while the box stands.
        EXPECT_TRUE(waitFor([&] { return port.heldBytes() == 8; }));
        heldBack = view.address != 99;
    };
    controller().Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return !view.boxes.isEmpty(); }));
    EXPECT_TRUE(heldBack);
    // Delivered as soon as the box returns, with no further byte from the device.
    EXPECT_TRUE(waitFor([&] { return view.address == 99; }));
}

TEST_F(OverPty, FloodBehindAnOpenBoxIsHeldBoundedAndDeliveredAfter)
{
    readOnce();
    view.rate = 3;
    controller().btWriteDataClick();
    qint64 mostHeld = 0;
    qsizetype waitingAtDevice = 0;
    bool readWentOut = false;
    bool flooded = false;
    // Counts the event loop's turns from the box's end until the report behind the flood is in.
    int turns = 0;
    bool applied = false;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        applied = view.address == 77 && view.rate == 2;
        if (applied)
            turn.stop();
        else
            ++turns;
    });
    view.onBox = [&](const QString&) {
        if (std::exchange(flooded, true))
            return;
        device.sendRaw(QByteArray(64 * 1024, 'x'));
        // The port fills to its input queue; the rest stays in the driver and at the device.
        EXPECT_TRUE(waitFor([&] { return port.heldBytes() == 1024; }));
        mostHeld = port.heldBytes();
        waitingAtDevice = device.pendingOutput();
        // A read while the input is full still goes out; its answer queues behind the flood.
        device.setAddress(77);
        device.setRateCode(3);
        const int before = device.readRequests();
        controller().btReadDataClick();
        readWentOut = waitFor([&] { return device.readRequests() > before; });
        turn.start(0);
    };
    controller().Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return applied; }, std::chrono::seconds{30}));
    EXPECT_EQ(mostHeld, 1024);
    EXPECT_GT(waitingAtDevice, 0) << "nothing was left waiting: the flood did not fill the line";
    EXPECT_TRUE(readWentOut);
    // Delivered chunk by chunk with no further byte from the device, the loop turning between.
    EXPECT_GT(turns, 10);
    EXPECT_LE(port.heldBytes(), 1024);
}

// Each failure carries the system's error number, and leaves the port closed.
struct PortFailure
{
    const char* name;
    void (*provoke)(SerialComPort& port, const QString& devicePath);
    const char* text;
};

class PortFailures : public testing::TestWithParam<PortFailure>
{
protected:
    SimulatedDevice device;
};

TEST_P(PortFailures, ThrowTheUsersText)
{
    SerialComPort port;
    try {
        GetParam().provoke(port, device.portPath());
        FAIL() << "nothing failed";
    } catch (const PortError& error) {
        EXPECT_EQ(error.text(), QString::fromLatin1(GetParam().text));
    }
    EXPECT_FALSE(port.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortFailures,
    testing::Values(PortFailure{"held_by_another_port",
                                [](SerialComPort& port, const QString& path) {
                                    SerialComPort holder;
                                    holder.setPort(path);
                                    holder.open();
                                    port.setPort(path);
                                    port.open();
                                },
                                "Unable to open com port (win error code: 16)"},
                    PortFailure{"missing",
                                [](SerialComPort& port, const QString&) {
                                    port.setPort(QStringLiteral("/dev/brenhollow-no-such-port"));
                                    port.open();
                                },
                                "Unable to open com port (win error code: 2)"},
                    PortFailure{"write_while_closed",
                                [](SerialComPort& port, const QString& path) {
                                    port.setPort(path);
                                    port.writeText("^");
                                },
                                "WriteFile function failed (win error code: 9)"}),
    test::RowName{});

// The number the user sees: the system's own where the failed call left one; where Qt told of
// the failure without one, a stand-in the system has a text for, never 0; a missing device and
// missing rights as the system says them; and, at an open, a lock Qt could not take over as
// busy, the kernel's number for a busy tty.
TEST(ErrorNumbers, AreTheSystemsOrAStandInItExplains)
{
    const QMetaEnum errors = QMetaEnum::fromType<QSerialPort::SerialPortError>();
    for (int i = 0; i < errors.keyCount(); ++i) {
        const auto error = static_cast<QSerialPort::SerialPortError>(errors.value(i));
        if (error == QSerialPort::NoError)
            continue;
        SCOPED_TRACE(errors.key(i));
        const int standIn = systemErrorNumber(0, error);
        EXPECT_NE(standIn, 0);
        EXPECT_THAT(std::string(std::strerror(standIn)),
                    testing::Not(testing::StartsWith("Unknown")));
        EXPECT_EQ(systemErrorNumber(EPIPE, error), EPIPE) << "the system's own number wins";
        EXPECT_EQ(openErrorNumber(EEXIST, error), EBUSY);
    }
    EXPECT_EQ(systemErrorNumber(0, QSerialPort::DeviceNotFoundError), ENOENT);
    EXPECT_EQ(systemErrorNumber(0, QSerialPort::PermissionError), EACCES);
    EXPECT_EQ(systemErrorNumber(EEXIST, QSerialPort::PermissionError), EEXIST)
        << "only an open makes busy of it";
}

// Only a failed read or a lost resource means the device is gone: Qt reports those endlessly
// on a dead line, so the port closes on the first. Every other error leaves it open.
TEST(PortErrors, OnlyReadAndResourceErrorsAreFatal)
{
    const std::vector<std::pair<QSerialPort::SerialPortError, bool>> rows{
        {QSerialPort::NoError, false},         {QSerialPort::DeviceNotFoundError, false},
        {QSerialPort::PermissionError, false}, {QSerialPort::OpenError, false},
        {QSerialPort::WriteError, false},      {QSerialPort::ReadError, true},
        {QSerialPort::ResourceError, true},    {QSerialPort::UnsupportedOperationError, false},
        {QSerialPort::UnknownError, false},    {QSerialPort::TimeoutError, false},
        {QSerialPort::NotOpenError, false}};
    for (const auto& [error, fatal] : rows)
        EXPECT_EQ(isFatalPortError(error), fatal) << error;
}

// The port a fresh window opens unless the user picks another: the machine's first serial port,
// the one the list selects at start.
TEST(PortName, DefaultIsTheFirstSerialPortOfThePlatform)
{
    EXPECT_EQ(SerialComPort::defaultPortName(), "ttyS0"); // COM1 on Windows
    EXPECT_EQ(SerialComPort().port(), SerialComPort::defaultPortName());
}

TEST(ErrorNumbers, OnlyAHungUpOrUnpluggedDeviceIsGone)
{
    for (const int gone : {EIO, ENXIO, ENODEV})
        EXPECT_TRUE(isDeviceGone(gone)) << gone;
    for (const int there : {0, EAGAIN, EINTR, EBADF, EACCES, EBUSY, ENOENT})
        EXPECT_FALSE(isDeviceGone(there)) << there;
}

// CONNECT, as the window does it, on a port that another program holds: the connect box that
// names the port, and the program ends.
void expectConnectBoxAndEnd(const QString& portPath)
{
    SerialComPort port;
    port.setPort(portPath);
    test::FakeView view;
    test::WiredLink link{port, view};
    link.controller.Connect1Click();
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_TRUE(view.boxes.front().contains(portPath));
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(port.connected());
}

TEST_F(OverPty, BusyPortEndsTheProgramWithTheConnectBox)
{
    expectConnectBoxAndEnd(device.portPath());
}

// The window's CONNECT on a device another program merely has open, as a logger would: the
// same box as for any busy port.
// CONNECT on what is no terminal: the connect box, at once. A FIFO is not opened at all (its
// open would wait for a writer for ever), /dev/null not taken for a port that every shell holds.
TEST(NoTerminal, EndsTheProgramWithTheConnectBoxAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, QStringLiteral("/dev/null")}) {
        SerialComPort port;
        port.setPort(path);
        try {
            port.open();
            FAIL() << path.toStdString() << " was opened";
        } catch (const PortError& error) {
            EXPECT_EQ(error.errorNumber(), ENOTTY) << path.toStdString();
        }
        expectConnectBoxAndEnd(path);
    }
}

TEST(HeldPort, DeviceOpenInAnotherProgramEndsTheProgramWithTheConnectBox)
{
    SimulatedDevice device;
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {QStringLiteral("--open"), device.portPath()}));
    expectConnectBoxAndEnd(device.portPath());
    holder.terminate();
    holder.waitForFinished();
}

TEST_F(OverPty, ClosedPortReopens)
{
    controller().Connect1Click();
    ASSERT_FALSE(port.connected());
    controller().Connect1Click();
    EXPECT_TRUE(port.connected());
    controller().btReadDataClick();
    EXPECT_TRUE(waitFor([&] { return device.readRequests() == 1; }));
}

TEST_F(OverPty, WriteToADeviceThatNeverReadsReturnsAfterItsLimit)
{
    device.setReading(false);
    // Fill the pty until a write has to wait; that one is cut short by its 1100 ms limit.
    QElapsedTimer took;
    bool cutShort = false;
    for (int i = 0; i < 100000 && !cutShort; ++i) {
        took.start();
        ASSERT_NO_THROW(port.writeText("^"));
        cutShort = took.elapsed() >= 1000;
    }
    EXPECT_TRUE(cutShort);
    EXPECT_LT(took.elapsed(), 30000); // only a write that never returns breaks this
    EXPECT_TRUE(port.connected());
}

class Vanishing : public OverPty, public testing::WithParamInterface<SimulatedDevice::HangUp>
{
};

TEST_P(Vanishing, PortClosesAndSaysSoOnce)
{
    QSignalSpy lost(&port, &ComPort::lost);
    device.hangUp(GetParam());
    ASSERT_TRUE(waitFor([&] { return !port.connected(); }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(); // closed on the first: nothing more can come
    ASSERT_EQ(lost.count(), 1);
    // The hang-up's own number, not whatever errno held when Qt got round to saying so.
    EXPECT_EQ(lost.front().at(0).toString(), "The com port was lost (win error code: 5)");
    EXPECT_EQ(lost.front().at(1).toInt(), EIO);
    controller().btReadDataClick();
    EXPECT_EQ(view.boxes, QStringList{"Error: Click on CONNECT first!"});

    // A device that is back opens again on the next CONNECT.
    SimulatedDevice again;
    port.setPort(again.portPath());
    controller().Connect1Click();
    EXPECT_TRUE(port.connected());
}

TEST_P(Vanishing, FailedPurgeIsOneMessageAndLeavesNoDeadPortOpen)
{
    QSignalSpy lost(&port, &ComPort::lost);
    device.hangUp(GetParam()); // and close at once, before the port has heard of it
    try {
        port.close();
        FAIL() << "a vanished device was purged";
    } catch (const PortError& error) {
        EXPECT_THAT(error.what(),
                    testing::StartsWith("Unable to discard com port data (win error code: "));
    }
    EXPECT_FALSE(port.connected());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(); // closed: no notifier is left to hear of it
    EXPECT_EQ(lost.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(HangUps, Vanishing,
                         testing::Values(SimulatedDevice::HangUp::CloseMaster,
                                         SimulatedDevice::HangUp::VirtualHangUp),
                         test::HangUpName{});

} // namespace
} // namespace brenhollow
