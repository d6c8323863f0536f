#pragma once

#include "target.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <span>
#include <variant>

namespace brenhollow::cli {

enum class Mode
{
    Help,
    Version,
    Ports,
    Read,
    Write,
    Station
};

/// @brief The commands an option is for, as bits.
enum CommandBits : unsigned
{
    kPortsCommand = 1U << 0,
    kReadCommand = 1U << 1,
    kWriteCommand = 1U << 2,
    kStationCommand = 1U << 3,
};

/// @brief One option, declared once: the parser, the help text and the checks of which
/// command takes it come from here (and a test holds the man page and the completion to it).
struct OptionSpec
{
    /// Without its dashes.
    const char* name;
    /// A one-letter name beside it; null for none.
    const char* shortName;
    /// Its value's name in the parser; null for an option that takes none.
    const char* valueName;
    /// As the help text shows it.
    const char* form;
    /// The commands it is for; 0 for one that stands alone (--help, --version).
    unsigned commands;
    /// One of the settings that the usage lines name (--address, --plan, ...), rather than
    /// the OPTION and STATION lists.
    bool setting;
    /// The help text's lines, "\n" between them; null for none.
    const char* help;
};

/// @brief Every option, in the help text's order.
[[nodiscard]] std::span<const OptionSpec> options();

/// @brief What the command line asks for, checked: nothing is sent for a command line that
/// does not parse.
struct Invocation
{
    Mode mode = Mode::Help;
    /// For read and write: each port in the order given, for write with its own settings.
    QList<Target> targets;
    /// For write --plan: the plan's file, "-" for standard input; the targets come from it.
    QString planFile;
    std::chrono::milliseconds timeout{0};
    bool json = false;
    /// --quiet: results and errors alone.
    bool quiet = false;
    /// --wait: a port that is not there yet is waited for within the time limit.
    bool wait = false;
    /// --trace: every chunk sent and received, to standard error or to traceFile.
    bool trace = false;
    QString traceFile;
    bool wallClockTrace = false;
    /// For station: the one port, the first settings when counting (none with a plan), how
    /// many devices at most, and the journal to go on from and write to.
    QString stationPort;
    std::optional<WriteRequest> addressFrom;
    std::optional<int> count;
    QString journalFile;
};

/// @brief Says what is wrong with a command line, for the user.
struct UsageError
{
    /// Every problem, a line each.
    QString problem;
    /// For each line of @c problem, the line of the plan it names; 0 where it names none.
    QList<int> lines = {};
};

inline constexpr std::chrono::milliseconds kReadTimeout{3000};
inline constexpr std::chrono::milliseconds kWriteTimeout{10000};
/// A plan names at most this many devices: one run holds a descriptor for each.
inline constexpr qsizetype kMostPlanDevices = 1000;
/// A plan's bad lines are each named, this many at most; the rest are counted.
inline constexpr qsizetype kMostPlanProblems = 20;

/// @brief @p arguments as the program got them, its own name first.
[[nodiscard]] std::variant<Invocation, UsageError> parseCommandLine(const QStringList& arguments);

/// @brief A plan: CSV (RFC 4180) with a header line naming the columns port, address and rate
/// in any order, a device a line; "#" lines and blank lines are skipped. Every line is checked
/// and each bad one named by its number (kMostPlanProblems at most, then counted), one line of
/// the problem each; one whose port the system could not be given as it stands (a NUL, bytes
/// that are not UTF-8) stops the check. Time and memory grow with the text alone.
enum class PlanUse
{
    /// write: every line names its port.
    Ports,
    /// station: the settings in order for one port; a port column is left aside, and no
    /// address may be given twice.
    Station
};
[[nodiscard]] std::variant<QList<Target>, UsageError> parsePlan(const QByteArray& text,
                                                                PlanUse use = PlanUse::Ports);

/// @brief A usage error when one device is named twice, also through two links or paths to
/// it; none when every target's port is another device.
[[nodiscard]] std::optional<UsageError> namedTwice(const QList<Target>& targets);

[[nodiscard]] QString helpText();

} // namespace brenhollow::cli
