#include "device_names_kernel.h"

// A system whose kernel tells nothing of a device by its number: the names are the paths.
namespace brenhollow::device_names {

QString kernelClass(dev_t)
{
    return {};
}

QString kernelName(dev_t)
{
    return {};
}

} // namespace brenhollow::device_names
