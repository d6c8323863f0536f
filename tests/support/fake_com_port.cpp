#include "fake_com_port.h"

#include "port_error.h"
#include "user_texts.h"

#include <cerrno>

namespace brenhollow::test {

void FakeComPort::open()
{
    ++opens;
    if (failOpen)
        throw PortError(QStringLiteral("Unable to open com port (win error code: 2)"),
                        failOpenErrno);
    m_open = true;
}

PortFailure FakeComPort::failure(Stage stage, const QString& message, int errorNumber,
                                 const QString& detail) const
{
    PortFailure failure = ComPort::failure(stage, message, errorNumber, detail);
    if (stage == Stage::Lost) {
        failure.retry = Retry::WhenChanged;
    } else if (stage == Stage::Opening && errorNumber == ENOENT) {
        failure.kind = FailureKind::Missing;
        failure.retry = Retry::WhenChanged;
    } else if (stage == Stage::Opening && errorNumber == EBUSY) {
        failure.kind = FailureKind::Busy;
    }
    if (retryAs)
        failure.retry = *retryAs;
    return failure;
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
