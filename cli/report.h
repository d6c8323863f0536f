#pragma once

#include "device_session.h"
#include "port_listing.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <utility>

namespace brenhollow::cli {

/// @brief What to check of a device that gave no report, from what came back: nothing, only
/// the line's echo (@p echoes, no byte of the device's), or @p fromDevice bytes that were no
/// report. The same words for a read that ends and a station that waits.
[[nodiscard]] QString noReportCause(std::uint64_t received, std::uint64_t fromDevice, bool echoes);

/// @brief "address 12, rate 19200bps"; "rate code 9" for a code outside the list.
[[nodiscard]] QString settingsText(int address, BusRate rate);

/// @brief {"address":12,"rate":19200}, or "rateCode" for a code outside the list.
[[nodiscard]] QJsonObject settingsObject(int address, BusRate rate);

/// @brief "ttyUSB0: address 5, rate 9600bps", with ", confirmed" after a write; an error line
/// for a port that failed.
[[nodiscard]] QString textLine(const QString& port, const Outcome& outcome, bool wrote);

/// @brief One compact JSON object: {"port":"ttyUSB0","address":5,"rate":9600}, with
/// "confirmed" after a write, or {"port":...,"error":...} and what the device last reported.
[[nodiscard]] QByteArray jsonLine(const QString& port, const Outcome& outcome, bool wrote);

/// @brief Several reads or writes as a table for a person at a terminal: port, address, rate
/// (as the device reported them) and the result, in aligned columns under a heading line; a
/// failed write's result says what it wanted.
[[nodiscard]] QByteArray resultsTable(const QList<std::pair<QString, Outcome>>& results,
                                      bool wrote);

/// @brief One line for the end of a run over several ports: "3 of 5 confirmed; 2 failed:
/// 1 busy, 1 silent" (kinds in alphabetical order), or "read" for reads.
[[nodiscard]] QString batchSummary(const QList<std::pair<QString, Outcome>>& results, bool wrote);

/// @brief The ports as the window lists them: a line each, under a heading line with
/// @p header (for a terminal), or a JSON object each. An empty field is "-" in the lines, to
/// be seen, and "" in JSON, which tells it from a device that says "-" of itself.
[[nodiscard]] QByteArray portsListing(const QList<SerialPortEntry>& ports, bool json,
                                      bool header = false);

} // namespace brenhollow::cli
