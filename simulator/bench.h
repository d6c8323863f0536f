#pragma once

#include "protocol.h"
#include "simulated_device.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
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

/// @brief A bench: one port under a name, devices connected to it one after another, the port
/// itself unplugged and plugged again, as its steps say, in order. One process, any number of
/// devices.
class Bench final : public QObject
{
    Q_OBJECT

public:
    /// @brief The port goes by @p link; each terminal made for it takes @p setUp (line time,
    /// echo, a trace) before anyone can open it.
    Bench(QByteArray link, std::function<void(SimulatedDevice&)> setUp, QObject* parent = nullptr);
    ~Bench() override;

    /// @brief Makes the port with no device on it; the problem otherwise.
    [[nodiscard]] QString plug();
    void unplug();
    /// @brief The terminal now behind the link; none while unplugged.
    [[nodiscard]] SimulatedDevice* terminal() const { return m_terminal.get(); }

    /// @brief Runs after the steps before it.
    void add(const BenchStep& step);

signals:
    /// @brief An "end" step, or a port that could not be made again.
    void ended(const QString& problem);

private:
    void runNext();
    void connectDevice();

    QByteArray m_link;
    std::function<void(SimulatedDevice&)> m_setUp;
    std::unique_ptr<SimulatedDevice> m_terminal;
    QByteArray m_terminalPath;
    QList<BenchStep> m_steps;
    bool m_running = false;
    QTimer m_wait;
    // The device connected, or to be when the port is plugged.
    std::optional<BenchStep> m_device;
    int m_framesAtConnect = 0;
    bool m_awaitingFrame = false;
};

} // namespace brenhollow
