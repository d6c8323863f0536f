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
    explicit PortError(QString text, int errorNumber = 0)
        : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_errorNumber(errorNumber)
    {}

    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    [[nodiscard]] int errorNumber() const noexcept { return m_errorNumber; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
    int m_errorNumber;
};

} // namespace brenhollow
