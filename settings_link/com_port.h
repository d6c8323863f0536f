#pragma once

#include "port_error.h"
#include "port_failure.h"

#include <QObject>
#include <QString>
#include <string_view>

namespace brenhollow {

/// @brief The serial port as the controller and the window see it, whatever its kind.
///
/// open() opens at once and throws PortError; startOpening() is the same open for every kind,
/// one that may finish later: ready() or openFailed() follows. Received bytes go out, chunk by
/// chunk and whole, through received(), to the slots in the order they were connected.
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

    /// @brief Where each failure comes from, for failure().
    enum class Stage
    {
        Opening,
        Sending,
        /// The port was open and went.
        Lost
    };

    /// @brief Begins to open the port: ready() follows once it can be used, or openFailed()
    /// says why not. A port that opens at once reports before this returns.
    virtual void startOpening();
    /// @brief Whether startOpening() is under way.
    [[nodiscard]] virtual bool opening() const { return false; }
    /// @brief What @p message and @p errorNumber of @p stage mean, as this port tells them.
    [[nodiscard]] virtual PortFailure failure(Stage stage, const QString& message, int errorNumber,
                                              const QString& detail = {}) const;
    [[nodiscard]] PortFailure failure(Stage stage, const PortError& error) const
    {
        return failure(error.deviceLost() ? Stage::Lost : stage, error.text(), error.errorNumber(),
                       error.detail());
    }
    /// @brief For a limit that was up before the port opened: what it still waited for, or the
    /// @p last failure of a wait, with the wait told.
    [[nodiscard]] virtual PortFailure notOpenedWithin(const QString& seconds,
                                                      const PortFailure* last) const;
    /// @brief Until stopWatching(): mayBeThere() whenever a port that failed with
    /// Retry::WhenChanged may have changed. Ports that cannot change so watch nothing.
    virtual void watchForChange() {}
    virtual void stopWatching() {}
    /// @brief Sends @p bytes as the line settings say; listeners of sending() hear of them
    /// first, so that nothing that comes back can be older than what they know was sent.
    void writeText(std::string_view bytes)
    {
        if (!connected()) {
            sendText(bytes); // fails as the port does
            return;
        }
        emit sending(bytes);
        try {
            sendText(bytes);
        } catch (...) {
            emit notSent(bytes);
            throw;
        }
    }
    /// @brief Delivers at once what the system has already received, where the port can;
    /// nothing while a delivery or a write is under way.
    virtual void takeWaiting() {}
    /// @brief What the port knows that may explain a device that gave no report (a server
    /// that speaks another protocol than the port's name says), in the user's words; empty
    /// for none.
    [[nodiscard]] virtual QString hint() const { return {}; }
    /// @brief Why what is written waits in the port and has not gone out (the far end asked
    /// to hold it); empty while nothing holds it.
    [[nodiscard]] virtual QString sendingHeld() const { return {}; }
    /// @brief Drops what sendingHeld() holds: once its time is up it must not reach whatever
    /// device is there when the far end lets go.
    virtual void dropHeld() {}
    /// @brief A whole report came through since the port opened: what came back is the
    /// device's, so a server that ends the connection from now on ended one that worked, not
    /// one it turned away.
    virtual void deviceAnswered() {}

signals:
    /// @brief startOpening() is done: the port can be used.
    void ready();
    /// @brief startOpening() failed; the port is closed.
    void openFailed(const brenhollow::PortFailure& failure);
    /// @brief Queued: the port may be there now, or be this user's, since watchForChange().
    void mayBeThere();
    /// @brief Something the user should hear of once, that changes no outcome.
    void notice(const QString& text);

    /// @brief Bytes about to go out, valid only during the call.
    void sending(std::string_view bytes);
    /// @brief The send announced by sending() failed; valid only during the call.
    void notSent(std::string_view bytes);
    /// @brief The port was open and is closed now, however that came: closed, switched to
    /// another name, or lost (lost() follows). Nothing received before reaches anyone after.
    void closed();

    /// @brief One chunk of received bytes, valid only during the call: connect with
    /// Qt::DirectConnection. Slots must not throw; they run inside the port's own event
    /// handling.
    void received(std::string_view chunk);

    /// @brief The same chunk, before received(): for a trace, which must show it before
    /// anything that handling it sends.
    void arrived(std::string_view chunk);

    /// @brief The port's own talk with the server it goes through, in words (telnet's
    /// negotiation): never the device's bytes.
    void negotiated(bool fromServer, const QString& words);
    /// @brief Bytes the server itself sent (a banner) before anything was asked of the
    /// device; valid only during the call. They reach no listener of received().
    void serverSent(std::string_view bytes);

    /// @brief The device went away while the port was open; the port is closed already.
    /// @p errorNumber is the system's, as in the message.
    void lost(const QString& message, int errorNumber);

protected:
    virtual void sendText(std::string_view bytes) = 0;
    /// @brief Hands a received chunk to arrived(), then to received().
    void deliver(std::string_view chunk)
    {
        emit arrived(chunk);
        emit received(chunk);
    }
};

} // namespace brenhollow
