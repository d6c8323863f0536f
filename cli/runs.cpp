/*
 * Lists the serial ports, and opens the plan and trace that other runs work from. Both openers
 * hand a failure back as text in `problem` and leave the exit status to their caller.
 */
#include "runs.h"

#include "port_listing.h"
#include "report.h"
#include "terminal.h"

#include <QFile>

namespace brenhollow::cli {

int runPorts(const Invocation& invocation, Output& output)
{
    // Descriptor 1 is standard output: piped lines carry no heading.
    output.out(portsListing(systemSerialPorts(), invocation.json, isTerminal(1)));
    return output.finish(0);
}

std::optional<QByteArray> readPlan(const QString& file, QString& problem)
{
    QFile plan;
    // The comma operator sets the name before the open that needs it.
    const bool opened = file == u"-" ? plan.open(stdin, QIODevice::ReadOnly)
                                     : (plan.setFileName(file), plan.open(QIODevice::ReadOnly));
    if (!opened) {
        problem = QStringLiteral("%1: could not read the plan (%2)").arg(file, plan.errorString());
        return std::nullopt;
    }
    // An empty plan gives an empty array, not nullopt.
    return plan.readAll();
}

std::unique_ptr<WireTrace> openTrace(const Invocation& invocation, QString& problem)
{
    // Null with `problem` untouched means no trace was asked for, so callers must test `problem`,
    // not the pointer.
    if (!invocation.trace)
        return nullptr;
    auto output = std::make_unique<QFile>();
    const bool opened =
        invocation.traceFile.isEmpty()
            ? output->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)
            : (output->setFileName(invocation.traceFile),
               output->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    if (!opened) {
        problem = QStringLiteral("%1: could not open the trace (%2)")
                      .arg(invocation.traceFile, output->errorString());
        return nullptr;
    }
    return std::make_unique<WireTrace>(
        std::move(output), invocation.wallClockTrace ? TraceClock::Wall : TraceClock::SinceStart,
        invocation.json);
}

} // namespace brenhollow::cli
