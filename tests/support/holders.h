#pragma once

#include "test_programs.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace brenhollow::test {

/// Starts the tests' second program that holds a port (support/port_holder.cpp) with
/// @p arguments, and waits until it says it holds it.
[[nodiscard]] inline testing::AssertionResult startHolder(QProcess& holder,
                                                          const QStringList& arguments)
{
    holder.start(QStringLiteral(PORT_HOLDER), arguments);
    if (!holder.waitForReadyRead(5000))
        return testing::AssertionFailure()
               << "the holder did not start: " << holder.readAllStandardError().toStdString();
    const QByteArray said = holder.readLine().trimmed();
    if (said != "held")
        return testing::AssertionFailure() << "the holder said " << said.toStdString();
    return testing::AssertionSuccess();
}

/// A link to @p device in @p folder, named as udev names an adapter under /dev/serial/by-id;
/// empty when it could not be made.
[[nodiscard]] inline QString byIdLink(const QTemporaryDir& folder, const QString& device)
{
    const QString link =
        folder.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K5V2Q-if00-port0"));
    return QFile::link(device, link) ? link : QString();
}

} // namespace brenhollow::test
