#pragma once

#include <QObject>
#include <QString>
#include <string_view>

namespace brenhollow {

/// @brief The serial port as the controller and the window see it.
///
/// Failures are thrown as PortError. Received bytes go out, chunk by chunk and whole, through
/// received(), to the slots in the order they were connected.
class ComPort : public QObject
{
    Q_OBJECT

public:
    explicit ComPort(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] virtual QString port() const = 0;
    virtual void setPort(const QString& name) = 0;
    [[nodiscard]] virtual bool connected() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void writeText(std::string_view bytes) = 0;

signals:
    /// @brief One chunk of received bytes, valid only during the call: connect with
    /// Qt::DirectConnection. Slots must not throw; they run inside the port's own event
    /// handling.
    void received(std::string_view chunk);

    /// @brief The device went away while the port was open; the port is closed already.
    /// @p errorNumber is the system's, as in the message.
    void lost(const QString& message, int errorNumber);
};

} // namespace brenhollow
