#pragma once

#include "protocol.h"
#include "simulated_device.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace brenhollow {

/// @brief One line of a bench: what happens next at the bench.
struct BenchStep
{
    enum class Kind
    {
        /// "device ADDRESS RATE [refuse] [silent] [restart=SECONDS] [apply-delay=SECONDS]": a
        /// device is connected to the line (with the port, if the port is unplugged).
        Device,
        /// "gone": the device is taken off the line; the port stays.
        Gone,
        /// "wait SECONDS".
        Wait,
        /// "written": until the device on the line has taken a write frame.
        Written,
        /// "unplug": the port disappears, and the device with it; "plug": it appears again.
        Unplug,
        Plug,
        /// "end": the simulator ends.
        End
    };

    Kind kind = Kind::Wait;
    int address = 5;
    BusRate rate = BusRate::ofCode(4);
    bool refuse = false;
    bool silent = false;
    std::chrono::milliseconds restart{0};
    std::chrono::milliseconds applyDelay{0};
    std::chrono::milliseconds wait{0};

    friend bool operator==(const BenchStep&, const BenchStep&) = default;
};

/// @brief A bench line as a step; none for a blank line or a "#" comment; the problem in the
/// user's words for anything else.
[[nodiscard]] std::variant<std::optional<BenchStep>, QString> parseBenchLine(const QString& line);

/// @brief The port a bench plugs in and takes away, and the line a device may be on. The
/// bench's own is a pseudo-terminal under the bench's name; the name goes with the port.
class BenchPort : public QObject
{
    Q_OBJECT

public:
    /// @brief A new device on the line, in place of whatever was on it.
    virtual void connectDevice(const BenchStep& device) = 0;
    /// @brief The line with nothing on it.
    virtual void disconnectDevice() = 0;
    /// @brief Write frames taken since the port was made, stored or not.
    [[nodiscard]] virtual int framesTaken() const = 0;
    /// @brief The pseudo-terminal behind the port, if it is one.
    [[nodiscard]] virtual SimulatedDevice* terminal() const { return nullptr; }

signals:
    /// @brief A whole write frame was taken; told from inside the port's own reading.
    void frameTaken();
};

/// @brief A bench: one port under a name, devices connected to it one after another, the port
/// itself unplugged and plugged again, as its steps say, in order. One process, any number of
/// devices.
class Bench final : public QObject
{
    Q_OBJECT

public:
    /// @brief Makes a port with no device on it; none, and the problem in @p problem, if it
    /// cannot.
    using PortMaker = std::function<std::unique_ptr<BenchPort>(QString& problem)>;

    /// @brief The port goes by @p link; each terminal made for it takes @p setUp (line time,
    /// echo, a trace) before anyone can open it.
    Bench(QByteArray link, std::function<void(SimulatedDevice&)> setUp, QObject* parent = nullptr);
    /// @brief Its ports come from @p makePort.
    explicit Bench(PortMaker makePort, QObject* parent = nullptr);
    ~Bench() override;

    /// @brief Makes the port with no device on it; the problem otherwise.
    [[nodiscard]] QString plug();
    void unplug();
    /// @brief The terminal now behind the link; none while unplugged.
    [[nodiscard]] SimulatedDevice* terminal() const
    {
        return m_port ? m_port->terminal() : nullptr;
    }

    /// @brief Runs after the steps before it.
    void add(const BenchStep& step);

signals:
    /// @brief An "end" step, or a port that could not be made again.
    void ended(const QString& problem);

private:
    void runNext();
    void connectDevice();

    PortMaker m_makePort;
    std::unique_ptr<BenchPort> m_port;
    QList<BenchStep> m_steps;
    bool m_running = false;
    // Past its end, or a plug that failed: nothing more is played.
    bool m_ended = false;
    QTimer m_wait;
    // The device connected, or to be when the port is plugged.
    std::optional<BenchStep> m_device;
    int m_framesAtConnect = 0;
    bool m_awaitingFrame = false;
};

} // namespace brenhollow
