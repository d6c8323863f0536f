#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

class QSocketNotifier;
class QTimer;

namespace brenhollow {

/// @brief A field device at the far end of a pseudo-terminal: the tests' device, and the one
/// brenhollow-sim offers to users.
///
/// It answers "^" with a report laid out like the write frame ("@005}004") and takes write
/// frames. It runs on the thread that owns it, driven by that thread's event loop. It opens
/// nothing but the pseudo-terminal it makes, and keeps only the master, as a device keeps no
/// descriptor of the port the tool opens.
class SimulatedDevice : public QObject
{
    Q_OBJECT

public:
    enum class HangUp
    {
        CloseMaster,
        VirtualHangUp
    };

    explicit SimulatedDevice(QObject* parent = nullptr);
    ~SimulatedDevice() override;

    /// @brief The path the tool opens, such as "/dev/pts/3".
    [[nodiscard]] QString portPath() const { return m_portPath; }

    /// @brief The line as the program that has the port open set it.
    struct Line
    {
        int bitRate = 0;
        int dataBits = 0;
        bool parity = false;
        int stopBits = 0;
        bool hardwareFlow = false;
        bool softwareFlow = false;
    };
    [[nodiscard]] Line line() const;

    [[nodiscard]] int address() const { return m_address; }
    [[nodiscard]] int rateCode() const { return m_rateCode; }
    void setAddress(int address) { m_address = address; }
    void setRateCode(int code) { m_rateCode = code; }

    /// @brief The next @p reports reports give @p code as the rate instead of the real one.
    void reportRateFor(int code, int reports);
    /// @brief Reports go out in pieces of @p pieceSize bytes, @p gap apart; 0 sends them whole.
    void setPieces(int pieceSize, std::chrono::milliseconds gap = std::chrono::milliseconds{0});
    /// @brief Bytes put before each report and between its address and rate packets.
    void setNoise(const QByteArray& before, const QByteArray& between);
    /// @brief Answers every "^" with exactly these bytes instead of its own report, as any
    /// device the protocol allows may (several reports at once, noise); empty: its report.
    void setAnswer(const QByteArray& answer) { m_answer = answer; }
    /// @brief Every byte takes as long as on a real line at 19200 bit/s (10 bits, 521 µs), both
    /// ways: a report goes out once the request and the report itself would have crossed it.
    void setLineTime(bool lineTime);
    /// @brief Frames take this long to be stored; until then it reports its old settings.
    void setApplyDelay(std::chrono::milliseconds delay) { m_applyDelay = delay; }
    /// @brief What it holds of answers nobody has read yet; further reports are dropped.
    static constexpr qsizetype kOutgoingLimit = 64 * 1024;
    /// @brief A silent device takes requests and frames but never answers.
    void setSilent(bool silent) { m_silent = silent; }
    /// @brief The line sends every byte the tool writes straight back, ahead of any answer: a
    /// two-wire adapter that hears itself; silent as well, a loopback plug.
    void setEcho(bool echo) { m_echo = echo; }
    /// @brief Everything that comes back, the line's echo and the answers, arrives this much
    /// later, in the order it was sent: a busy adapter, or a network round trip.
    void setReturnDelay(std::chrono::milliseconds delay) { m_returnDelay = delay; }
    /// @brief A refusing device takes write frames but keeps its settings.
    void setRefusing(bool refusing) { m_refusing = refusing; }
    /// @brief A device that stops reading lets the tool's output pile up in the pty.
    void setReading(bool reading);
    /// @brief After storing a written frame the device starts again, hearing and saying
    /// nothing for @p restart, then answers with what it stored.
    void setRestart(std::chrono::milliseconds restart) { m_restart = restart; }
    /// @brief A device taken off the line: nothing it is sent reaches it, nothing comes back.
    /// Connecting one is a new device: what an earlier one had still to store or say is
    /// dropped.
    void setConnected(bool connected);
    [[nodiscard]] bool isConnected() const { return m_connected; }

    /// @brief A report on the device's own, as after a button press on it.
    void sendReport();
    /// @brief Any bytes, queued behind what is still going out.
    void sendRaw(const QByteArray& bytes);
    void hangUp(HangUp how);

    [[nodiscard]] int readRequests() const { return m_readRequests; }
    [[nodiscard]] int writeFrames() const { return m_writeFrames; }
    [[nodiscard]] qsizetype pendingOutput() const { return m_outgoing.size(); }

signals:
    /// @brief Every byte run taken from the tool and every report given, as it happens.
    void exchanged(const QByteArray& received, const QByteArray& sent);
    /// @brief A whole write frame was taken, stored or not.
    void frameTaken();

private:
    void onReadable();
    void onWritable();
    void handleInput();
    void queueReport();
    void store(int address, int code);
    void sendPiece();
    void returnDue();
    void closeAll();
    /// Whether a program has the port open now.
    [[nodiscard]] bool peerPresent() const;
    /// Listens to the master only while a program has the port open.
    void followPeer();

    int m_master = -1;
    int m_opens = -1; // inotify: opens of the port
    bool m_reading = true;
    QString m_portPath;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_opensNotifier;
    QTimer* m_pieceTimer = nullptr;
    QTimer* m_returnTimer = nullptr;
    QElapsedTimer m_returnClock;
    std::chrono::milliseconds m_returnDelay{0};
    // What is on its way back, and when it arrives (ms on m_returnClock), oldest first.
    std::deque<std::pair<qint64, QByteArray>> m_returning;

    int m_address = 5;
    int m_rateCode = 4;
    int m_wrongRate = 0;
    int m_wrongReports = 0;
    int m_pieceSize = 0;
    std::chrono::milliseconds m_gap{0};
    QByteArray m_noiseBefore;
    QByteArray m_noiseBetween;
    QByteArray m_answer;
    std::chrono::milliseconds m_applyDelay{0};
    bool m_lineTime = false;
    QElapsedTimer m_clock;
    qint64 m_lineInFree = 0;  // µs on m_clock: when the last byte received has crossed the line
    qint64 m_lineOutFree = 0; // and when the last byte sent will have
    bool m_silent = false;
    bool m_refusing = false;
    bool m_echo = false;
    bool m_connected = true;
    bool m_restarting = false;
    std::chrono::milliseconds m_restart{0};
    // Which device is on the line: what an earlier one had under way does not reach this one.
    int m_generation = 0;

    QByteArray m_input;
    QByteArray m_pieces;
    QByteArray m_outgoing;
    int m_readRequests = 0;
    int m_writeFrames = 0;
};

} // namespace brenhollow
