#include "fake_com_port.h"

#include "port_error.h"

namespace brenhollow::test {

void FakeComPort::open()
{
    if (failOpen)
        throw PortError(QStringLiteral("Unable to open com port (win error code: 2)"));
    m_open = true;
}

void FakeComPort::close()
{
    if (failClose)
        throw PortError(QStringLiteral("close failed"));
    m_open = false;
}

void FakeComPort::sendText(std::string_view bytes)
{
    if (loseDeviceOnWrite && m_open) {
        m_open = false;
        throw PortError(QStringLiteral("WriteFile function failed (win error code: 5)"), 5,
                        PortError::Kind::DeviceLost);
    }
    if (failWrite || !m_open)
        throw PortError(QStringLiteral("WriteFile function failed (win error code: 5)"));
    writes.emplace_back(bytes);
}

} // namespace brenhollow::test
