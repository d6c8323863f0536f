#pragma once

#include "com_port.h"
#include "delivery_gate.h"

#include <QSerialPort>
#include <memory>

class QDeadlineTimer;

namespace brenhollow {

class PortWatcher;

/// @brief The real port, on QSerialPort, with the device's line settings.
///
/// Nothing is delivered while a listener or a write is running: what arrives meanwhile is
/// delivered in order right after, even if no further byte comes.
class SerialComPort final : public ComPort
{
    Q_OBJECT

public:
    /// @brief How writeText() hands bytes to the line.
    enum class WriteMode
    {
        /// Returns once every byte is out or the time limit has passed: the window's writes.
        Blocking,
        /// Queues the bytes and returns at once; they go out as the device takes them, from
        /// the event loop. A device that takes nothing holds up nothing else.
        Queued
    };

    explicit SerialComPort(QObject* parent = nullptr);
    void setWriteMode(WriteMode mode) { m_writeMode = mode; }
    /// @brief The port opened when the user has picked none.
    [[nodiscard]] static QString defaultPortName();
    ~SerialComPort() override;

    [[nodiscard]] QString port() const override { return m_portName; }
    void setPort(const QString& name) override;
    [[nodiscard]] bool connected() const override { return m_serial.isOpen(); }
    void open() override;
    void close() override;
    void takeWaiting() override;
    [[nodiscard]] PortFailure failure(Stage stage, const QString& message, int errorNumber,
                                      const QString& detail = {}) const override;
    using ComPort::failure;
    [[nodiscard]] PortFailure notOpenedWithin(const QString& seconds,
                                              const PortFailure* last) const override;
    void watchForChange() override;
    void stopWatching() override;

    /// @brief Received bytes held in the process, not yet delivered; never above the input
    /// queue's size.
    [[nodiscard]] qint64 heldBytes() const { return m_serial.bytesAvailable(); }

    /// @brief Closes the port, lock file included, without purging: for exits that skip
    /// destructors (see PortClosedAtExit).
    void closeWithoutPurge() noexcept;

protected:
    void sendText(std::string_view bytes) override;

private:
    // What each system does its own way, in serial_com_port_unix.cpp and _win.cpp.
    struct Native;
    struct NativeDeleter
    {
        void operator()(Native* native) const noexcept;
    };
    [[nodiscard]] static std::unique_ptr<Native, NativeDeleter> newNative();
    /// What the system tells of the device without opening it; throws PortError.
    void checkBeforeOpen(const QString& device);
    /// Right after the open: the device kept from other programs, the system's own part set up.
    void setUpOpened();
    /// The error number of a line Qt reported lost.
    [[nodiscard]] int lossErrorNumber(int savedErrno, QSerialPort::SerialPortError error);
    /// Bytes the driver holds but has not put on the line yet; 0 where that cannot be asked.
    [[nodiscard]] int driverOutputQueue() const;

    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void deliverPending();
    void waitForDriverQueue(const QDeadlineTimer& deadline);
    /// Closes whatever the state, dropping what waits to go out.
    void shut() noexcept;
    [[noreturn]] void failWrite(int errorNumber);

    std::unique_ptr<Native, NativeDeleter> m_native;
    QSerialPort m_serial;
    QString m_portName;
    WriteMode m_writeMode = WriteMode::Blocking;
    DeliveryGate m_gate;
    // Made the first time a failed open is to be tried again when the system says so.
    std::unique_ptr<PortWatcher> m_watcher;
};

} // namespace brenhollow
