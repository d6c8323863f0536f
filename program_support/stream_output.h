#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace brenhollow {

/// @brief Standard output or error for a program that must go on while its reader does not
/// read: what the stream takes now is written, the rest waits in order and goes out as the
/// system says the stream takes more. A full pipe or a stopped terminal holds up nothing.
///
/// The stream's own flags are left as they are: they belong to every program that shares it.
class StreamOutput final : public QObject
{
    Q_OBJECT

public:
    /// @brief For @p descriptor, 1 or 2.
    explicit StreamOutput(int descriptor, QObject* parent = nullptr);
    ~StreamOutput() override;

    void put(const QByteArray& bytes);
    /// @brief The system's error number of the first write that failed, 0 for none; what was
    /// to go out then is dropped.
    [[nodiscard]] int failure() const { return m_failure; }
    [[nodiscard]] qsizetype pending() const { return m_pending.size(); }
    /// @brief Writes out what waits, waiting for the reader as long as it takes or for
    /// @p limit at most, then drops the rest: for the end of a run, when nothing else is held.
    void drain(std::optional<std::chrono::milliseconds> limit = std::nullopt);

signals:
    void failed(int errorNumber);

private:
    void writeSome();

    int m_descriptor;
    QByteArray m_pending;
    int m_failure = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace brenhollow
