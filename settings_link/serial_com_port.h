#pragma once

#include "com_port.h"

#include <QSerialPort>

class QDeadlineTimer;

namespace brenhollow {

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
    void setPort(const QString& name) override { m_portName = name; }
    [[nodiscard]] bool connected() const override { return m_serial.isOpen(); }
    void open() override;
    void close() override;
    void writeText(std::string_view bytes) override;

    /// @brief Received bytes held in the process, not yet delivered; never above the input
    /// queue's size.
    [[nodiscard]] qint64 heldBytes() const { return m_serial.bytesAvailable(); }

    /// @brief Closes every open port of the process, lock files included, without purging.
    /// For exits that skip destructors: Qt calls exit() when the display connection breaks.
    static void closeAllOpen() noexcept;

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void deliverPending();
    void scheduleDelivery();
    [[nodiscard]] bool pushOut(const QDeadlineTimer& deadline);
    void waitForDriverQueue(const QDeadlineTimer& deadline);
    [[noreturn]] void failWrite(QSerialPort::SerialPortError error, int savedErrno);

    QSerialPort m_serial;
    QString m_portName;
    WriteMode m_writeMode = WriteMode::Blocking;
    int m_busy = 0;
    bool m_writing = false;
    bool m_closing = false;
    QSerialPort::SerialPortError m_errorDuringWrite = QSerialPort::NoError;
    int m_errnoDuringWrite = 0;
    bool m_deliveryScheduled = false;
};

} // namespace brenhollow
