#pragma once

#include <QObject>
#include <stdexcept>
#include <string>

namespace brenhollow::test {

/// The control named @p name under @p parent. A control renamed or missing throws, which fails
/// the test it is in and no other: never dereference a lookup that may have found nothing.
template <typename T> T* control(const QObject& parent, const char* name)
{
    auto* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        throw std::runtime_error(std::string("no control named ") + name);
    return found;
}

} // namespace brenhollow::test
