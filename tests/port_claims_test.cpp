#include "device_names.h"
#include "holders.h"
#include "lock_files.h"
#include "port_claims.h"
#include "port_closed_at_exit.h"
#include "port_error.h"
#include "row_name.h"
#include "serial_com_port.h"
#include "simulated_device.h"
#include "test_programs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenhollow {
namespace {

using port_claims::State;

struct PidText
{
    const char* name;
    std::string_view text;
    std::optional<long long> pid;
};

class HolderPid : public testing::TestWithParam<PidText>
{
};

TEST_P(HolderPid, IsTheFirstNumber)
{
    EXPECT_EQ(port_claims::holderPid(GetParam().text), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HolderPid,
    testing::Values(PidText{"qt_lines", "4321\nminicom\nbench\n", 4321},
                    PidText{"ten_digits_newline", "      4321\n", 4321},
                    PidText{"digits_only", "4321", 4321},
                    PidText{"digits_then_text", "4321 cu root\n", 4321},
                    PidText{"empty", "", std::nullopt}, PidText{"blank", "  \n", std::nullopt},
                    PidText{"text_first", "pid 4321\n", std::nullopt},
                    PidText{"zero", "0\n", std::nullopt},
                    PidText{"beyond_any_pid", "99999999999\n", std::nullopt},
                    PidText{"binary", std::string_view("\xe1\x10\x00\x00", 4), std::nullopt}),
    test::RowName{});

// What stands at a lock path, in a folder of the test's own.
class AtLockPath : public testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString writeFile(const char* name, const QByteArray& text) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QTemporaryDir dir;
};

TEST_F(AtLockPath, RegularFilesAreJudgedByTheirHolder)
{
    EXPECT_EQ(port_claims::inspect(path("absent")), State::Absent);
    EXPECT_EQ(port_claims::inspect(writeFile("live", QByteArray::number(::getpid()) + '\n')),
              State::Held);
    EXPECT_EQ(port_claims::inspect(writeFile("init", "         1\n")), State::Held);
    EXPECT_EQ(port_claims::inspect(writeFile("empty", "")), State::NoHolder);
    EXPECT_EQ(port_claims::inspect(writeFile("garbage", "none\n")), State::NoHolder);

    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    EXPECT_EQ(port_claims::inspect(writeFile("dead", QByteArray::number(pid))), State::HolderGone);
}

TEST_F(AtLockPath, AnythingElseIsNeverReadOrTaken)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    EXPECT_EQ(port_claims::inspect(path("fifo")), State::NotAFile); // and does not block
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero")));
    EXPECT_EQ(port_claims::inspect(path("zero")), State::NotAFile);
    ASSERT_TRUE(QFile::link(path("fifo"), path("to_fifo")));
    EXPECT_EQ(port_claims::inspect(path("to_fifo")), State::NotAFile);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_EQ(port_claims::inspect(path("folder")), State::NotAFile);
}

// Real second processes holding the port of a simulated device.
class OtherHolders : public testing::Test
{
protected:
    // Returns why it counts as busy, where the port layer says more than the number.
    QString expectBusy(const QString& name = {})
    {
        SerialComPort port;
        port.setPort(name.isEmpty() ? device.portPath() : name);
        QString why;
        try {
            port.open();
            ADD_FAILURE() << "a held port opened";
        } catch (const PortError& error) {
            EXPECT_STREQ(error.what(), "Unable to open com port (win error code: 16)");
            why = error.detail();
        }
        EXPECT_FALSE(port.connected());
        return why;
    }
    void writeLock(const QByteArray& text)
    {
        QFile file(lock.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << lock.path().toStdString();
        file.write(text);
    }
    void expectOpens()
    {
        SerialComPort port;
        port.setPort(device.portPath());
        EXPECT_NO_THROW(port.open());
        EXPECT_TRUE(port.connected());
    }

    SimulatedDevice device;
    test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
};

struct LockText
{
    const char* name;
    const char* format; // %1: the holder's pid
};

class LiveLockFile : public OtherHolders, public testing::WithParamInterface<LockText>
{
};

TEST_P(LiveLockFile, KeepsThePortClosedUntilItsHolderEnds)
{
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    const QByteArray text =
        QString::fromLatin1(GetParam().format).arg(holder.processId()).toLatin1();
    {
        QFile file(lock.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << lock.path().toStdString();
        file.write(text);
    }
    expectBusy();
    QFile file(lock.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text) << "the holder's lock file was replaced";
    file.close();

    holder.kill();
    holder.waitForFinished();
    expectOpens(); // a dead holder's lock is taken over
    EXPECT_FALSE(QFile::exists(lock.path())) << "closing left the lock file behind";
}

INSTANTIATE_TEST_SUITE_P(Formats, LiveLockFile,
                         testing::Values(LockText{"qt_lines", "%1\nholder\nbench\n"},
                                         LockText{"ten_digits_newline", "%1\n"},
                                         LockText{"digits_only", "%1"},
                                         LockText{"digits_then_text", "%1 cu root\n"}),
                         test::RowName{});

// Qt keeps such a file and refuses the port; it is busy like every other held port.
TEST_F(OtherHolders, LockFileWithoutAPidIsBusyAndStays)
{
    writeLock("none\n");
    expectBusy();
    EXPECT_TRUE(QFile::exists(lock.path()));
}

// Named as users name ports, through links like those under /dev/serial/by-id: the lock
// checks and the lock file taken are the device's own.
TEST_F(OtherHolders, ALinkIsTheDeviceItLeadsTo)
{
    QTemporaryDir dir;
    const QString byId = test::byIdLink(dir, device.portPath());
    ASSERT_FALSE(byId.isEmpty());
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    writeLock(QByteArray::number(holder.processId()).rightJustified(10, ' ') + '\n');
    expectBusy(byId);
    holder.kill();
    holder.waitForFinished();

    SerialComPort port;
    port.setPort(byId);
    ASSERT_NO_THROW(port.open());
    EXPECT_TRUE(QFile::exists(lock.path())) << "the lock is named after the device";
    EXPECT_EQ(port.port(), byId) << "and the port keeps the name it was given";
    const QString linkLock = QStringLiteral("/var/lock/LCK..") + QString(byId).replace(u'/', u'_');
    EXPECT_FALSE(QFile::exists(linkLock));
}

// Anyone may write the lock folder: a file too large to be a lock is never read whole, and
// holds the port.
TEST_F(OtherHolders, LockFileTooLargeToBeOneHoldsThePort)
{
    writeLock(QByteArray(4 * 1024 * 1024, '7'));
    EXPECT_THAT(expectBusy().toStdString(), testing::HasSubstr("too large to be a lock"));
    EXPECT_EQ(QFileInfo(lock.path()).size(), 4 * 1024 * 1024) << "it was replaced";
}

// A lock whose pid is gone here while a process has the device open (a holder in another pid
// namespace writes its own pid) still holds; with nobody on the device it is stale.
TEST_F(OtherHolders, LockOfAGonePidHoldsWhileTheDeviceIsOpenElsewhere)
{
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    gone.kill();
    ASSERT_TRUE(gone.waitForFinished());
    writeLock(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
    // A second program has the device open, as the container's holder would.
    QProcess onDevice;
    onDevice.start(
        QStringLiteral("sh"),
        {"-c", QStringLiteral("exec 3<>'%1'; echo open; exec sleep 60").arg(device.portPath())});
    ASSERT_TRUE(onDevice.waitForReadyRead(5000));
    expectBusy();
    EXPECT_TRUE(QFile::exists(lock.path())) << "a holder's lock was removed";
    onDevice.kill();
    onDevice.waitForFinished();
    expectOpens();
}

// Counts the opens of a device node from now on; a refused port must not be opened at all,
// as an open and close pulses its modem lines.
class OpensOf
{
public:
    explicit OpensOf(const QString& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN), 0);
    }
    ~OpensOf() { ::close(m_fd); }
    OpensOf(const OpensOf&) = delete;
    OpensOf& operator=(const OpensOf&) = delete;
    int count()
    {
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        while ((got = ::read(m_fd, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                m_opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    int m_opens = 0;
};

struct DeviceHolder
{
    const char* name;
    const char* mode; // port_holder's
    bool holderThroughLink;
    bool weThroughLink;
};

// Any other process on the device holds it: with a lock file or without, as root too, and
// whatever name either side uses for it.
class HolderOfTheDevice : public OtherHolders, public testing::WithParamInterface<DeviceHolder>
{
};

TEST_P(HolderOfTheDevice, KeepsThePortClosedWithoutOpeningIt)
{
    QTemporaryDir dir;
    const QString byId = test::byIdLink(dir, device.portPath());
    ASSERT_FALSE(byId.isEmpty());
    QProcess holder;
    ASSERT_TRUE(
        test::startHolder(holder, {QLatin1String(GetParam().mode),
                                   GetParam().holderThroughLink ? byId : device.portPath()}));
    const auto holderFound = port_claims::findHolder(device.portPath(), QString());
    ASSERT_TRUE(holderFound);
    EXPECT_EQ(holderFound->pid, holder.processId());
    EXPECT_EQ(holderFound->name, "port_holder");

    OpensOf opens(device.portPath());
    expectBusy(GetParam().weThroughLink ? byId : device.portPath());
    EXPECT_EQ(opens.count(), 0) << "the held device was opened";
    EXPECT_FALSE(QFile::exists(lock.path())) << "a refused open left its lock file behind";

    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished());
    expectOpens();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HolderOfTheDevice,
    testing::Values(DeviceHolder{"flock", "--flock", false, false},
                    DeviceHolder{"open_only", "--open", false, false},
                    DeviceHolder{"exclusive_mode", "--exclusive", false, false},
                    DeviceHolder{"holder_through_a_link", "--open", true, false},
                    DeviceHolder{"we_through_a_link", "--exclusive", false, true}),
    test::RowName{});

// Many ports opened at once share one look through the machine's processes, and each gets the
// answer a look of its own gives: the held one is held (by whom), the free ones are free.
TEST(SharedLook, GivesEachPortItsOwnAnswer)
{
    SimulatedDevice held;
    SimulatedDevice free;
    SimulatedDevice alsoFree;
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {QStringLiteral("--open"), held.portPath()}));
    {
        const port_claims::SharedLook oneLook;
        const auto first = port_claims::deviceHolder(held.portPath());
        ASSERT_TRUE(first.holder);
        EXPECT_EQ(first.holder->pid, holder.processId());
        EXPECT_EQ(first.holder->name, "port_holder");
        for (const SimulatedDevice* device : {&free, &alsoFree}) {
            const auto search = port_claims::deviceHolder(device->portPath());
            EXPECT_FALSE(search.holder) << device->portPath().toStdString();
            EXPECT_TRUE(search.finished);
        }
        // The ports themselves, as the companion opens them in one go.
        SerialComPort port;
        port.setPort(free.portPath());
        EXPECT_NO_THROW(port.open());
        port.close();
        SerialComPort busy;
        busy.setPort(held.portPath());
        EXPECT_THROW(busy.open(), PortError);
    }
    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished());
    // Without it, each look is its own again, and sees the holder gone.
    EXPECT_FALSE(port_claims::deviceHolder(held.portPath()).holder);
}

// A machine so crowded with descriptors that the look cannot get through them in time, and a
// holder it would reach only at the end: the look is unfinished, which proves nothing, so the
// port stays closed rather than opened under a holder it did not see.
// It slows every other look on the machine, so it runs on its own (RUN_SERIAL, see
// tests/CMakeLists.txt).
TEST_F(OtherHolders, AHolderTheLookReachesTooLateStillKeepsThePortClosed)
{
    if (qEnvironmentVariableIsEmpty("BRENHOLLOW_CROWDED_MACHINE"))
        GTEST_SKIP() << "runs alone, as the test busy_check_on_a_crowded_machine";
    std::vector<std::unique_ptr<QProcess>> crowd;
    for (int i = 0; i < 10; ++i) {
        crowd.push_back(std::make_unique<QProcess>());
        ASSERT_TRUE(test::startHolder(*crowd.back(), {"--descriptors", "150000"}));
    }
    QProcess holder; // started last: its pid comes after the crowd's
    ASSERT_TRUE(test::startHolder(holder, {"--open", device.portPath()}));

    OpensOf opens(device.portPath());
    SerialComPort port;
    port.setPort(device.portPath());
    try {
        port.open();
        ADD_FAILURE() << "opened";
    } catch (const PortError& error) {
        // Seen in time on a fast machine, or not seen in time: never taken for free.
        EXPECT_TRUE(error.errorNumber() == ETIMEDOUT || error.errorNumber() == EBUSY)
            << error.text().toStdString();
        if (error.errorNumber() == ETIMEDOUT) {
            EXPECT_EQ(error.detail(),
                      QStringLiteral("could not finish looking for the port's holders within %1 s")
                          .arg(port_claims::kMostLook.count()));
        }
    }
    EXPECT_EQ(opens.count(), 0) << "the held device was opened";
    EXPECT_FALSE(QFile::exists(lock.path()));
    for (auto& each : crowd)
        each->terminate();
    holder.terminate();
    for (auto& each : crowd)
        each->waitForFinished();
    holder.waitForFinished();
}

TEST_F(OtherHolders, AnotherInstanceReleasesItsLockWhenTerminated)
{
    QProcess holder;
    ASSERT_TRUE(test::startHolder(holder, {device.portPath()}));
    expectBusy();

    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_EQ(holder.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lock.path()));
}

struct Planted
{
    const char* name;
    bool fifo;
    const char* linkTarget;
};

class PlantedAtLockPath : public OtherHolders, public testing::WithParamInterface<Planted>
{
};

TEST_P(PlantedAtLockPath, MakesThePortBusyWithoutHanging)
{
    const QByteArray path = QFile::encodeName(lock.path());
    if (GetParam().fifo)
        ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    else
        ASSERT_EQ(::symlink(GetParam().linkTarget, path.constData()), 0);
    expectBusy();
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedAtLockPath,
                         testing::Values(Planted{"fifo", true, nullptr},
                                         Planted{"link_to_dev_zero", false, "/dev/zero"},
                                         Planted{"link_to_nothing", false, "/nonexistent"}),
                         test::RowName{});

// A program that ends with exit() while its port is open, past every destructor, as Qt ends
// the window's when the display goes away.
TEST(PortClosedAtExit, ReleasesThePortAndItsLockWhenExitSkipsDestructors)
{
    SimulatedDevice device;
    test::LockFileCleanup lock{test::machineLockFile(device.portPath())};
    QProcess holder;
    holder.start(QStringLiteral(PORT_HOLDER), {QStringLiteral("--exit"), device.portPath()});
    ASSERT_TRUE(holder.waitForFinished(10000)) << holder.readAllStandardError().toStdString();
    EXPECT_EQ(holder.readAllStandardOutput(), "held\n");
    EXPECT_EQ(holder.exitCode(), 1);
    EXPECT_FALSE(QFile::exists(lock.path())) << "the lock file outlived the program";
}

TEST(PortClosedAtExit, OneAtATime)
{
    SerialComPort first;
    SerialComPort second;
    {
        const PortClosedAtExit guard(first);
        EXPECT_THROW(PortClosedAtExit again(second), std::logic_error);
    }
    EXPECT_NO_THROW(PortClosedAtExit again(second)) << "the first one's going frees the place";
}

} // namespace
} // namespace brenhollow
