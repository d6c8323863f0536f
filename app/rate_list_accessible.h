#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace brenhollow {

/// @brief An accessible drop-down list that is named by its label, as on other platforms.
/// Qt on Linux names a drop-down list by its current entry and ignores its accessible name;
/// lists given the "namedList" property get this interface instead.
QAccessibleInterface* namedListFactory(const QString& className, QObject* object);

} // namespace brenhollow
