#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <variant>

namespace brenhollow::cli {

enum class Mode
{
    Help,
    Version,
    Ports,
    Read,
    Write
};

/// @brief What the command line asks for, checked: nothing is sent for a command line that
/// does not parse.
struct Invocation
{
    Mode mode = Mode::Help;
    QStringList ports;
    int address = 0;
    int rateIndex = 0;
    std::chrono::milliseconds timeout{0};
    bool json = false;
};

/// @brief Says what is wrong with a command line, for the user.
struct UsageError
{
    QString problem;
};

inline constexpr std::chrono::milliseconds kReadTimeout{3000};
inline constexpr std::chrono::milliseconds kWriteTimeout{10000};

/// @brief @p arguments as the program got them, its own name first.
[[nodiscard]] std::variant<Invocation, UsageError> parseCommandLine(const QStringList& arguments);

[[nodiscard]] QString helpText();

} // namespace brenhollow::cli
