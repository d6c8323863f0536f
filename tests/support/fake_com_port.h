#pragma once

#include "com_port.h"

#include <optional>
#include <string>
#include <vector>

namespace brenhollow::test {

/// A port that records what is written and delivers what a test hands it.
class FakeComPort final : public ComPort
{
public:
    QString port() const override { return m_name; }
    void setPort(const QString& name) override { m_name = name; }
    bool connected() const override { return m_open; }
    void open() override;
    void close() override;

    /// Delivers @p chunk, unless this step is the one that fails.
    void receive(std::string_view chunk);
    /// How many take what it receives: each link on it is one, and cuts every chunk once.
    [[nodiscard]] int receivedListeners() const
    {
        return receivers(SIGNAL(received(std::string_view)));
    }
    /// The device goes away, as an unplugged adapter: the port closes and says so.
    void loseDevice();

    /// What open() fails with while it is set, as the port tells it: a port that is not
    /// there is waited for, a busy one is not.
    [[nodiscard]] PortFailure failure(Stage stage, const QString& message, int errorNumber,
                                      const QString& detail = {}) const override;
    using ComPort::failure;

    std::vector<std::string> writes;
    bool failOpen = false;
    /// With failOpen: the system's number open() fails with (ENOENT: not there, EBUSY: held).
    int failOpenErrno = 0;
    /// How its failures, to open and lost, may pass: as a server's do, say.
    std::optional<Retry> retryAs;
    int opens = 0;
    bool failClose = false;
    bool failWrite = false;
    /// The next write finds the device gone: the port closes and says so.
    bool loseDeviceOnWrite = false;

    /// The steps a run takes on the port, counted from 1 as they come, and the one that fails.
    enum class Step
    {
        Open,
        Write,
        Receive,
        Close
    };
    enum class Fault
    {
        /// Open, write and close throw a failure that is no loss.
        Fails,
        /// Write and receive find the device gone (a hang-up, an unplugged adapter).
        Lost,
        /// Receive finds the server ended the connection, as a server's port says it.
        ServerClosed
    };
    struct StepFault
    {
        int at = 0;
        Fault fault = Fault::Fails;
    };
    std::optional<StepFault> stepFault;
    std::vector<Step> steps;
    /// The step that failed, counted from 1; 0 while none did.
    int failedStep = 0;

protected:
    void sendText(std::string_view bytes) override;

private:
    /// Counts a step; the fault when it is the one that fails.
    std::optional<Fault> step(Step step);

    QString m_name = QStringLiteral("ttyS0");
    bool m_open = false;
};

} // namespace brenhollow::test
