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

    void receive(std::string_view chunk) { deliver(chunk); }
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

protected:
    void sendText(std::string_view bytes) override;

private:
    QString m_name = QStringLiteral("ttyS0");
    bool m_open = false;
};

} // namespace brenhollow::test
