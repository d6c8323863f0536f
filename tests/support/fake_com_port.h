#pragma once

#include "com_port.h"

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
    /// The device goes away, as an unplugged adapter: the port closes and says so.
    void loseDevice();

    std::vector<std::string> writes;
    bool failOpen = false;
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
