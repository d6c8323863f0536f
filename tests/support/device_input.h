#pragma once

#include "simulated_device.h"
#include "wait.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace brenhollow::test {

/// Once the device has read a mark written to its port now, it has read everything written to
/// the port before: a wait for that event, not for time, shows that nothing else came.
[[nodiscard]] inline bool deviceHasReadEverything(SimulatedDevice& device)
{
    constexpr char kMark = '\x7f'; // no byte the device answers
    bool seen = false;
    const auto connection =
        QObject::connect(&device, &SimulatedDevice::exchanged,
                         [&seen](const QByteArray& received, const QByteArray&) {
                             seen |= received.contains(kMark);
                         });
    const int fd = ::open(QFile::encodeName(device.portPath()).constData(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, &kMark, 1) == 1;
    const bool done = written && waitFor([&seen] { return seen; });
    if (fd >= 0)
        ::close(fd); // after the mark was read: a closed port's bytes are not read at all
    QObject::disconnect(connection);
    return done;
}

} // namespace brenhollow::test
