/*
 * Gives four libudev handle types a unique_ptr alias each, with one shared deleter whose overload
 * for the pointer type picks the unref function.
 */
#pragma once
// Owners of libudev handles, released with their unref functions.
#include <libudev.h>
#include <memory>

namespace vorm::platform {

// Each call drops one reference, so an alias may only take a handle whose reference the caller
// owns, such as the result of a _new function.
struct UdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;

}  // namespace vorm::platform
