#pragma once

#include <QObject>
#include <QString>
#include <functional>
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
    /// @brief Sends @p bytes as the line settings say; listeners of sending() hear of them
    /// first, so that nothing that comes back can be older than what they know was sent.
    void writeText(std::string_view bytes)
    {
        if (connected())
            emit sending(bytes);
        sendText(bytes);
    }
    /// @brief Delivers at once what the system has already received, where the port can;
    /// nothing while a delivery or a write is under way.
    virtual void takeWaiting() {}
    /// @brief Runs @p work as a delivery of received bytes runs, so that nothing else is
    /// delivered meanwhile; false, without running it, while a delivery or a write is under
    /// way.
    [[nodiscard]] virtual bool deliverNow(const std::function<void()>& work)
    {
        work();
        return true;
    }

signals:
    /// @brief Bytes about to go out, valid only during the call.
    void sending(std::string_view bytes);

    /// @brief One chunk of received bytes, valid only during the call: connect with
    /// Qt::DirectConnection. Slots must not throw; they run inside the port's own event
    /// handling.
    void received(std::string_view chunk);

    /// @brief The device went away while the port was open; the port is closed already.
    /// @p errorNumber is the system's, as in the message.
    void lost(const QString& message, int errorNumber);

protected:
    virtual void sendText(std::string_view bytes) = 0;
};

} // namespace brenhollow
