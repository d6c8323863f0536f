// Each of the companion's commands run again and again with one system call failing: the
// first of its calls on the device, the port's lock or the journal in one run, the second in
// the next, and so on to the last, on real pseudo-terminals with simulated devices behind them.
// The steps are counted by a library preloaded into the program; under the sanitizer build the
// program carries its sanitizers. Every run ends by itself with one clear error, or with the
// result the device proves; never a crash, never a lock left, never a journal the next run
// refuses.
#include "journal.h"
#include "lock_files.h"
#include "row_name.h"
#include "serial_server.h"
#include "simulated_device.h"
#include "test_programs.h"
#include "wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace brenhollow {
namespace {

using namespace std::chrono_literals;

// The steps of one run, as the preloaded library counted them, and the one that failed.
struct Steps
{
    std::vector<QString> words;
    QString failed; // empty: none did
    int failedAt = 0;
};

struct RunEnd
{
    int status = -1; // -1: killed by a signal, or did not end
    bool ended = false;
    QByteArray out;
    QByteArray err;
    Steps steps;
    int frames = 0; // write frames the first device took in this run
};

// How the Nth step fails: an open with this errno, a write cut short.
struct Fault
{
    int at = 0;
    int openErrno = EIO;
    bool shortWrite = false;
};

enum class Command
{
    Read,
    Write,
    Plan,
    Station,
    // A write through a serial device server (ser2net) on a raw TCP port.
    ThroughServer
};

struct CommandCase
{
    const char* name;
    Command command;
};

class StepFaults : public testing::TestWithParam<CommandCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (auto& device : devices) {
            device = std::make_unique<SimulatedDevice>();
            locks.push_back(
                std::make_unique<test::LockFileCleanup>(test::machineLockFile(device->portPath())));
        }
        if (GetParam().command == Command::ThroughServer) {
            if (!test::SerialServer::installed())
                GTEST_SKIP() << "ser2net is not installed";
            serverPort = server.add(devices[0]->portPath(), false);
            ASSERT_TRUE(server.start());
        }
    }

    [[nodiscard]] QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    [[nodiscard]] QStringList arguments() const
    {
        const QString first = devices[0]->portPath();
        switch (GetParam().command) {
        case Command::Read:
            return {"read", first, "--json"};
        case Command::Write:
            return {"write", first, "--address", "7", "--rate", "4800", "--json"};
        case Command::Plan:
            return {"write", "--plan", path("plan.csv"), "--json"};
        case Command::ThroughServer:
            return {"write", serverPort, "--address", "7", "--rate", "4800", "--json"};
        case Command::Station:
            return {"station", first, "--address-from", "10",        "--rate",           "4800",
                    "--count", "1",   "--json",         "--journal", path("journal.csv")};
        }
        return {};
    }

    // The devices as a run finds them: the same settings every time, and a fresh journal.
    void prepare()
    {
        for (auto& device : devices) {
            device->setAddress(5);
            device->setRateCode(2);
        }
        QFile::remove(path("journal.csv"));
        QFile plan(path("plan.csv"));
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plan.write(QStringLiteral("port,address,rate\n%1,7,4800\n%2,8,19200\n")
                       .arg(devices[0]->portPath(), devices[1]->portPath())
                       .toUtf8());
    }

    RunEnd run(const Fault& fault)
    {
        prepare();
        const QString report = path("steps");
        QFile::remove(report);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", QStringLiteral(STEP_FAULTS));
        environment.insert("BRENHOLLOW_FAULT_AT", QString::number(fault.at));
        environment.insert("BRENHOLLOW_FAULT_ERRNO", QString::number(fault.openErrno));
        environment.insert("BRENHOLLOW_FAULT_SHORT", fault.shortWrite ? "1" : "0");
        environment.insert("BRENHOLLOW_FAULT_JOURNAL", path("journal.csv"));
        environment.insert("BRENHOLLOW_FAULT_REPORT", report);
        if (!serverPort.isEmpty())
            environment.insert("BRENHOLLOW_FAULT_SERVER", serverPort.section(u':', -1));
        const int framesBefore = devices[0]->writeFrames();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(BRENHOLLOW_CLI), arguments());
        EXPECT_TRUE(process.waitForStarted());
        RunEnd result;
        // A station whose device took its frame before the step failed finds it set already
        // when it comes back, and waits for the next: it is stopped as a person stops it.
        if (!test::waitFor([&] { return process.state() == QProcess::NotRunning; }, 5s)) {
            process.terminate();
            EXPECT_TRUE(test::waitFor([&] { return process.state() == QProcess::NotRunning; }, 5s))
                << "did not end at SIGTERM";
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.ended = true;
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        result.steps = readSteps(report);
        result.frames = devices[0]->writeFrames() - framesBefore;
        return result;
    }

    static Steps readSteps(const QString& file)
    {
        Steps steps;
        QFile report(file);
        if (!report.open(QIODevice::ReadOnly))
            return steps;
        for (const QByteArray& line : report.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QString word = QString::fromLatin1(line);
            if (word.startsWith(u'!')) {
                word.remove(0, 1);
                steps.failed = word;
                steps.failedAt = static_cast<int>(steps.words.size()) + 1;
            }
            steps.words.push_back(word);
        }
        return steps;
    }

    // The ways the step at @p word can fail.
    static std::vector<Fault> faultsFor(int at, const QString& word)
    {
        if (word == QLatin1String("device-open"))
            return {{at, ENOENT}, {at, EACCES}, {at, EBUSY}, {at, EIO}};
        if (word.endsWith(QLatin1String("-write")))
            return {{at}, {at, EIO, true}};
        return {{at}};
    }

    // The kind a port's result has when @p steps failed as they did; empty when the step came
    // after the result was settled (the close's purge and restoring of the line's settings, the
    // lock's sync, which Qt does not check), so that the result stands.
    static QString expectedKind(const Steps& steps, const Fault& fault)
    {
        const QString& word = steps.failed;
        if (word == QLatin1String("device-open")) {
            switch (fault.openErrno) {
            case ENOENT:
                return QStringLiteral("missing");
            case EACCES:
                return QStringLiteral("permission");
            case EBUSY:
                return QStringLiteral("busy");
            default:
                return QStringLiteral("failed");
            }
        }
        if (word == QLatin1String("lock-open") || word == QLatin1String("lock-write") ||
            word == QLatin1String("device-settings"))
            return QStringLiteral("failed");
        if (word == QLatin1String("device-read") || word == QLatin1String("device-write"))
            return QStringLiteral("lost");
        return {};
    }

    // Through a server: a refused connection is tried again within the open and may pass; a
    // server that ends the connection before the device answered through it turned it away
    // as a busy one does, after that it ended one that worked.
    static bool serverKindFits(const QString& word, const QString& kind)
    {
        if (word == QLatin1String("server-connect"))
            return kind.isEmpty() || kind == QLatin1String("refused");
        if (word.startsWith(QLatin1String("server-")))
            return kind == QLatin1String("busy") || kind == QLatin1String("lost");
        return kind.isEmpty();
    }

    // What each step of every run must keep, whatever failed.
    void checkEveryRun(const RunEnd& result, const std::string& story)
    {
        ASSERT_TRUE(result.ended) << story;
        EXPECT_NE(result.status, -1) << story << result.err.toStdString();
        for (const char* sign : {"Sanitizer", "runtime error"})
            EXPECT_FALSE(result.err.contains(sign)) << story << result.err.toStdString();
        // A failure says what the system said of it.
        EXPECT_FALSE((result.out + result.err).contains("Unknown error"))
            << story << result.out.toStdString() << result.err.toStdString();
        for (const auto& lock : locks)
            EXPECT_FALSE(QFile::exists(lock->path()))
                << story << " left " << lock->path().toStdString();
    }

    void checkResults(const RunEnd& result, const Fault& fault, const std::string& story)
    {
        std::vector<QJsonObject> results;
        for (const QByteArray& line : result.out.split('\n'))
            if (!line.isEmpty())
                results.push_back(QJsonDocument::fromJson(line).object());
        const bool plan = GetParam().command == Command::Plan;
        ASSERT_EQ(results.size(), plan ? 2U : 1U) << story << result.out.toStdString();
        // JSON alone: the error is in the result, not said again beside it.
        EXPECT_TRUE(result.err.isEmpty()) << story << result.err.toStdString();
        if (GetParam().command == Command::ThroughServer) {
            const QJsonObject& one = results.front();
            const QString kind = one.value("kind").toString();
            EXPECT_TRUE(serverKindFits(result.steps.failed, kind))
                << story << result.out.toStdString();
            EXPECT_EQ(result.status, kind.isEmpty() ? 0 : 1) << story;
            if (kind.isEmpty()) {
                EXPECT_EQ(devices[0]->address(), 7) << story;
            }
            return;
        }
        const QString kind = expectedKind(result.steps, fault);
        int failed = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const QJsonObject& one = results[i];
            const SimulatedDevice& device = *devices[i];
            const QJsonObject reported = one.value("reported").toObject();
            if (one.contains("error")) {
                ++failed;
                EXPECT_EQ(one.value("kind").toString(), kind)
                    << story << one["error"].toString().toStdString();
                continue;
            }
            // Done: what the device holds, and proved.
            if (GetParam().command == Command::Read) {
                EXPECT_EQ(reported.value("address").toInt(), device.address()) << story;
            } else {
                EXPECT_TRUE(one.value("confirmed").toBool()) << story;
                const QJsonObject wanted = one.value("wanted").toObject();
                EXPECT_EQ(wanted.value("address").toInt(), device.address()) << story;
                EXPECT_EQ(wanted, reported) << story;
            }
        }
        // One port failed where the step was one of its own before its result; the others and
        // a step after it keep what they proved.
        EXPECT_EQ(failed, kind.isEmpty() ? 0 : 1) << story << result.out.toStdString();
        EXPECT_EQ(result.status, failed == 0 ? 0 : 1) << story;
    }

    void checkStation(const RunEnd& result, const std::string& story)
    {
        const QString& word = result.steps.failed;
        // The journal that cannot be opened or started is told before anything is sent.
        const bool journalRefused =
            word.startsWith(QLatin1String("journal-")) && !result.out.contains("\"waiting\"");
        if (journalRefused) {
            EXPECT_EQ(result.status, 2) << story << result.err.toStdString();
            EXPECT_EQ(result.frames, 0) << story;
        } else {
            EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 128 + SIGTERM)
                << story << " status " << result.status << result.err.toStdString();
            EXPECT_TRUE(result.out.contains("\"end\"")) << story << result.out.toStdString();
        }
        if (result.status == 0) {
            EXPECT_EQ(devices[0]->address(), 10) << story;
            EXPECT_EQ(devices[0]->rateCode(), 3) << story;
        }
        if (!QFile::exists(path("journal.csv")))
            return;
        // The next run can always go on from it; no address in it twice, and a confirmed one
        // is the device's.
        auto journal = cli::Journal::open(path("journal.csv"));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<cli::Journal>>(journal))
            << story << std::get<QString>(journal).toStdString();
        QSet<int> given;
        for (const cli::JournalEntry& entry :
             std::get<std::unique_ptr<cli::Journal>>(journal)->entries()) {
            if (entry.result.isGiven()) {
                EXPECT_FALSE(given.contains(entry.newAddress)) << story;
                given.insert(entry.newAddress);
            } else if (entry.result == cli::JournalResult::confirmed()) {
                EXPECT_EQ(entry.newAddress, devices[0]->address()) << story;
            }
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<SimulatedDevice> devices[2];
    std::vector<std::unique_ptr<test::LockFileCleanup>> locks;
    test::SerialServer server;
    QString serverPort;
};

TEST_P(StepFaults, EveryStepFailingEndsInOneClearError)
{
    const RunEnd clean = run({});
    checkEveryRun(clean, "no fault");
    ASSERT_EQ(clean.status, 0) << clean.err.toStdString() << clean.out.toStdString();
    ASSERT_FALSE(clean.steps.words.empty()) << "the preloaded library counted nothing";

    int runs = 0;
    const int steps = static_cast<int>(clean.steps.words.size());
    for (int at = 1; at <= steps; ++at) {
        for (const Fault& fault :
             faultsFor(at, clean.steps.words[static_cast<std::size_t>(at - 1)])) {
            const RunEnd result = run(fault);
            ++runs;
            const QString story = QStringLiteral("step %1 of %2 (%3, errno %4%5)")
                                      .arg(at)
                                      .arg(steps)
                                      .arg(result.steps.failed)
                                      .arg(fault.openErrno)
                                      .arg(fault.shortWrite ? QStringLiteral(", cut short") : "");
            const std::string told = story.toStdString();
            checkEveryRun(result, told);
            if (GetParam().command == Command::Station)
                checkStation(result, told);
            else
                checkResults(result, fault, told);
        }
    }
    RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Commands, StepFaults,
                         testing::Values(CommandCase{"read", Command::Read},
                                         CommandCase{"write", Command::Write},
                                         CommandCase{"plan", Command::Plan},
                                         CommandCase{"station", Command::Station},
                                         CommandCase{"through_a_server", Command::ThroughServer}),
                         test::RowName{});

} // namespace
} // namespace brenhollow
