#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace brenhollow::cli {

/// @brief One record of a CSV text, RFC 4180: fields split at commas, a field in double quotes
/// may hold commas, line breaks and doubled quotes, and keeps every byte inside them; spaces
/// and tabs around a field, outside any quotes, are left out. Starts at @p at and leaves it at
/// the next record; @p line counts the line breaks passed. Empty when the quotes are not
/// closed.
[[nodiscard]] std::optional<QStringList> csvRecord(const QString& text, qsizetype& at, int& line);

/// @brief @p text as one CSV field: as it stands, or in double quotes when it holds a comma, a
/// quote, a line break or space at its ends, which a reader would otherwise take apart.
[[nodiscard]] QString csvField(const QString& text);

} // namespace brenhollow::cli
