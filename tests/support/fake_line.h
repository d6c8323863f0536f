#pragma once

#include "fake_com_port.h"
#include "frames.h"
#include "manual_time.h"
#include "protocol.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brenhollow::test {

/// @brief A line behind a fake port, on the driven clock. What the port sends reaches the
/// device at once; what comes back of it, the line's echo (where the line echoes) and then the
/// device's answer (where there is one), arrives @p delay later, in the order sent, as a busy
/// adapter or a network round trip gives it. Nothing reaches a port that closed since.
class FakeLine final : public QObject
{
public:
    struct Kind
    {
        bool echoes = false;
        bool device = true;
    };

    FakeLine(FakeComPort& port, ManualTime& time, Kind onLine, std::chrono::milliseconds delay)
        : kind(onLine), m_port(port), m_time(time), m_delay(delay)
    {
        connect(
            &port, &ComPort::sending, this, [this](std::string_view bytes) { onSending(bytes); },
            Qt::DirectConnection);
        connect(&port, &ComPort::closed, this, [this] { ++m_generation; });
    }

    /// What is on the line from now on.
    Kind kind;
    int address = 5;
    int rateCode = 2;
    /// Takes frames but keeps its settings.
    bool refuses = false;
    int framesTaken = 0;

private:
    void onSending(std::string_view bytes)
    {
        std::string back = kind.echoes ? std::string(bytes) : std::string();
        if (kind.device && bytes == kReadRequest)
            back += buildWriteFrame(address, BusRate::ofCode(rateCode));
        if (kind.device && bytes.size() == kFrameSize && bytes.front() == kAddressStart) {
            if (!refuses) {
                address = std::stoi(std::string(bytes.substr(1, 3)));
                rateCode = std::stoi(std::string(bytes.substr(5, 3)));
            }
            ++framesTaken;
        }
        if (back.empty())
            return;
        auto timer = m_time.makeTimer(TimeSource::Kind::PreciseSingleShot);
        connect(timer.get(), &Timer::timeout, this, [this, back, generation = m_generation] {
            if (generation == m_generation && m_port.connected())
                m_port.receive(back);
        });
        timer->start(m_delay);
        m_due.push_back(std::move(timer));
    }

    FakeComPort& m_port;
    ManualTime& m_time;
    std::chrono::milliseconds m_delay;
    int m_generation = 0;
    std::vector<std::unique_ptr<Timer>> m_due;
};

} // namespace brenhollow::test
