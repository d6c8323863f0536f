#pragma once

#include "port_error.h"
#include "user_texts.h"

#include <QLatin1String>
#include <cerrno>

// The port's failures as the user is told them; for the port's own files.
namespace brenhollow::port_failures {

[[noreturn]] inline void fail(QLatin1String what, int errorNumber,
                              PortError::Kind kind = PortError::Kind::Failed)
{
    throw PortError(texts::withErrorCode(what, errorNumber), errorNumber, kind);
}

[[noreturn]] inline void failBusy(const QString& why = {})
{
    throw PortError(texts::withErrorCode(texts::kUnableToOpen, EBUSY), EBUSY,
                    PortError::Kind::Failed, why);
}

} // namespace brenhollow::port_failures
