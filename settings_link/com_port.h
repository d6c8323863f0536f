#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

namespace brenhollow {

/// @brief The serial port as the controller and the window see it.
///
/// Failures are thrown as PortError. Received bytes go, chunk by chunk and whole, to every
/// listener in the order they were added.
class ComPort : public QObject
{
    Q_OBJECT

public:
    using Listener = std::function<void(std::string_view chunk)>;

    explicit ComPort(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] virtual QString port() const = 0;
    virtual void setPort(const QString& name) = 0;
    [[nodiscard]] virtual bool connected() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void writeText(std::string_view bytes) = 0;

    /// @brief Listeners must not throw: they run inside the port's own event handling.
    void addListener(Listener listener) { m_listeners.push_back(std::move(listener)); }

signals:
    /// @brief The device went away while the port was open; the port is closed already.
    void lost(const QString& message);

protected:
    void deliver(std::string_view chunk)
    {
        for (const auto& listener : m_listeners)
            listener(chunk);
    }

private:
    std::vector<Listener> m_listeners;
};

} // namespace brenhollow
