#include "fake_com_port.h"

#include "port_error.h"
#include "user_texts.h"

#include <cerrno>

namespace brenhollow::test {

std::optional<FakeComPort::Fault> FakeComPort::step(Step step)
{
    steps.push_back(step);
    if (!stepFault || stepFault->at != static_cast<int>(steps.size()))
        return std::nullopt;
    failedStep = stepFault->at;
    return stepFault->fault;
}

void FakeComPort::receive(std::string_view chunk)
{
    if (const auto fault = step(Step::Receive)) {
        if (*fault == Fault::ServerClosed && m_open) {
            m_open = false;
            emit closed();
            emit lost(QStringLiteral("server: the server closed the connection"), ECONNRESET);
            return;
        }
        loseDevice();
        return;
    }
    deliver(chunk);
}

void FakeComPort::open()
{
    ++opens;
    if (!m_open && step(Step::Open))
        throw PortError(QStringLiteral("Unable to open com port (win error code: 5)"), EIO);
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
    if (m_open && step(Step::Close))
        throw PortError(QStringLiteral("close failed"), EIO);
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
    const auto fault = m_open ? step(Step::Write) : std::nullopt;
    if (fault == Fault::Fails)
        throw PortError(QStringLiteral("WriteFile function failed (win error code: 5)"));
    if ((loseDeviceOnWrite || fault) && m_open) {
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
