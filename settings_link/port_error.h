#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace brenhollow {

/// @brief A failure of the serial port, carrying the text the user is shown and the system's
/// error number (0 when there is none).
class PortError : public std::exception
{
public:
    enum class Kind
    {
        Failed,
        /// The device is gone (unplugged, hung up): the port has closed itself.
        DeviceLost
    };

    explicit PortError(QString text, int errorNumber = 0, Kind kind = Kind::Failed,
                       QString detail = {})
        : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_errorNumber(errorNumber),
          m_kind(kind), m_detail(std::move(detail))
    {}

    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    [[nodiscard]] int errorNumber() const noexcept { return m_errorNumber; }
    [[nodiscard]] bool deviceLost() const noexcept { return m_kind == Kind::DeviceLost; }
    /// @brief More than the number says, for a program that can show it: why a port counts as
    /// busy, for instance. Empty when the number says it all.
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
    int m_errorNumber;
    Kind m_kind;
    QString m_detail;
};

} // namespace brenhollow
