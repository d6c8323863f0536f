#pragma once

#include "station.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <chrono>

namespace brenhollow::cli {

/// @brief A device's line for the record: "device 3 on ttyUSB0: address 5, rate 9600bps ->
/// address 12, rate 19200bps, confirmed in 410 ms", or what went wrong.
[[nodiscard]] QString stationResultLine(const QString& port, const StationDevice& device);

/// @brief A device not written because it reports settings already given, and what to do if it
/// is a new device all the same.
[[nodiscard]] QString alreadySetLine(const QString& port, const Report& report,
                                     Assignments::Given by);

/// @brief @p error without the port it starts with, for a line that has named the port.
[[nodiscard]] QString withoutPort(const QString& port, const QString& error);

// For the status line: what the station does now (waiting for its port is
// port_names::waitingText). The one after a device is done is "device 3 done: address 12;
// connect the next".

/// @brief A server that failed again (@p why, without the port; empty: not said), and when it
/// is tried next.
[[nodiscard]] QString retryingStatus(const QString& port, std::chrono::milliseconds in,
                                     const QString& why = {});
/// @brief The wait for a device, and how many asks it has had no answer to, for how long.
[[nodiscard]] QString unansweredStatus(const QString& port, const std::optional<WriteRequest>& next,
                                       int asks, std::chrono::milliseconds asking);
[[nodiscard]] QString waitingForDeviceStatus(const QString& port,
                                             const std::optional<WriteRequest>& next);
/// @brief Whether the wait's @p asks th unanswered ask is a minute's, or ten more minutes':
/// then what came back says what to check.
[[nodiscard]] bool tellsWhatToCheck(int asks);
/// @brief Whether a log (standard error no terminal) hears of the @p asks th unanswered ask:
/// the first, the tenth, and those that tell what to check; a line a second would fill it.
[[nodiscard]] bool logsUnanswered(int asks);
[[nodiscard]] QString writingStatus(int number, const Report& old, const WriteRequest& settings);
[[nodiscard]] QString doneStatus(const StationDevice& device);
[[nodiscard]] QString alreadySetStatus(const Report& report);

/// @brief Why the station ended, for the user; empty when there is nothing to say (stopped).
[[nodiscard]] QString endText(const Station& station, std::optional<int> count);
/// @brief "3 set, 1 failed; last address given: 13".
[[nodiscard]] QString stationSummary(const Station& station);

/// @brief One JSON line: {"event":@p event, the fields..., "time":"2026-12-17T14:40:01.123Z"}.
[[nodiscard]] QByteArray eventLine(const QString& event, QJsonObject fields, const QDateTime& at);
[[nodiscard]] QJsonObject deviceFields(const QString& port, const StationDevice& device);
[[nodiscard]] QJsonObject reportFields(const QString& port, const Report& report);
[[nodiscard]] QJsonObject endFields(const Station& station);

} // namespace brenhollow::cli
