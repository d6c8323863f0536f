#include "fake_com_port.h"

#include "port_error.h"
#include "user_texts.h"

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
    if (m_open) {
        m_open = false;
        emit closed();
    }
}

void FakeComPort::loseDevice()
{
    if (!m_open)
        return;
    m_open = false;
    emit closed();
    emit lost(texts::withErrorCode(texts::kPortLost, 5), 5);
}

void FakeComPort::sendText(std::string_view bytes)
{
    if (loseDeviceOnWrite && m_open) {
        m_open = false;
        emit closed();
        throw PortError(QStringLiteral("WriteFile function failed (win error code: 5)"), 5,
                        PortError::Kind::DeviceLost);
    }
    if (failWrite || !m_open)
        throw PortError(QStringLiteral("WriteFile function failed (win error code: 5)"));
    writes.emplace_back(bytes);
}

} // namespace brenhollow::test
