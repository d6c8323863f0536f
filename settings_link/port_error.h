#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace brenhollow {

/// @brief A failure of the serial port, carrying the text the user is shown.
class PortError : public std::exception
{
public:
    explicit PortError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

} // namespace brenhollow
