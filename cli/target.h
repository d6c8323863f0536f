#pragma once

#include "protocol.h"

#include <QString>
#include <optional>

namespace brenhollow::cli {

/// @brief What write sends.
struct WriteRequest
{
    int address = 0;
    BusRate rate;

    friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};

/// @brief One device of a run: its port and, for write, what it is to be set to.
struct Target
{
    QString port;
    std::optional<WriteRequest> write;

    friend bool operator==(const Target&, const Target&) = default;
};

} // namespace brenhollow::cli
