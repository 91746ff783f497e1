/*
 * Lists and watches USB devices through libudev and presents each match as a Windows-style
 * interface path. Listing and watching share interfacePathOf, which compares a device's vendor and
 * product ids with those the class names. A listing uses a udev context of its own and drops it on
 * return, while a watch keeps its context and monitor for as long as it lives. A caller that must
 * not miss an arrival starts the watch before it takes the listing. Opening a message channel
 * fails with ENOTSUP.
 */
#include "platform/usb/LinuxUsbBackend.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>

#include "platform/usb/Udev.h"

namespace vorm::platform {

namespace {

// A sysfs attribute of the device, else the udev property that repeats it (a removed device has
// only its event's properties).
const char* attribute(udev_device* device, const char* name, const char* property) {
    const char* text = udev_device_get_sysattr_value(device, name);
    return text ? text : udev_device_get_property_value(device, property);
}

std::optional<uint16_t> hexAttribute(udev_device* device, const char* name, const char* property) {
    const char* text = attribute(device, name, property);
    if (!text) return std::nullopt;
    unsigned value = 0;
    // At most four characters are read, so "0ca0" gives 0x0CA0. Text that does not start a hex
    // number gives nullopt, and the device then matches no class.
    if (std::sscanf(text, "%4x", &value) != 1) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The Windows form of the interface path of a USB device of the class, or nullopt when the device
// does not expose the class.
std::optional<std::string> interfacePathOf(udev_device* device, const UsbInterfaceClass& cls) {
    const auto vendor = hexAttribute(device, "idVendor", "ID_VENDOR_ID");
    const auto product = hexAttribute(device, "idProduct", "ID_MODEL_ID");
    if (!vendor || !product) return std::nullopt;
    for (const UsbDeviceId& id : cls.devices) {
        if (id.vendorId != *vendor || id.productId != *product) continue;
        const char* serial = attribute(device, "serial", "ID_SERIAL_SHORT");
        // Without a serial number the sysfs name, such as 1-2, stands in. It follows the port, so
        // the path of such a device changes when it is plugged in elsewhere.
        const char* instance = serial && *serial ? serial : udev_device_get_sysname(device);
        char head[32];
        std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", *vendor, *product);
        return std::string(head) + instance + "#" + cls.guid;
    }
    return std::nullopt;
}

class LinuxUsbWatch : public UsbInterfaceWatch {
public:
    LinuxUsbWatch(UdevPtr udev, UdevMonitorPtr monitor, UsbInterfaceClass cls)
        : udev_(std::move(udev)), monitor_(std::move(monitor)), cls_(std::move(cls)) {}

    std::optional<UsbInterfaceEvent> next(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{udev_monitor_get_fd(monitor_.get()), POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            UdevDevicePtr device(udev_monitor_receive_device(monitor_.get()));
            // No device here does not end the watch; the loop waits again for what is left of the
            // timeout.
            if (!device) continue;
            const char* action = udev_device_get_action(device.get());
            const std::string what = action ? action : "";
            // udev also reports actions such as change and bind for a device that stays present.
            // Passing those on would look like further arrivals or removals.
            if (what != "add" && what != "remove") continue;
            auto path = interfacePathOf(device.get(), cls_);
            if (!path) continue;
            return UsbInterfaceEvent{
                what == "add" ? UsbInterfaceEvent::Kind::Arrival : UsbInterfaceEvent::Kind::Removal, *path};
        }
    }

private:
    // Members are destroyed in reverse order, so the monitor is released before the context it was
    // made from.
    UdevPtr udev_;
    UdevMonitorPtr monitor_;
    UsbInterfaceClass cls_;
};

class LinuxUsbBackend : public UsbBackend {
public:
    std::optional<std::vector<std::string>> interfacePaths(const UsbInterfaceClass& cls) override {
        UdevPtr udev(udev_new());
        if (!udev) return std::nullopt;
        UdevEnumeratePtr enumerate(udev_enumerate_new(udev.get()));
        // The subsystem also holds an entry for each interface of a device, with DEVTYPE
        // usb_interface. Matching usb_device keeps it to one entry per physical device.
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
            udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
            udev_enumerate_scan_devices(enumerate.get()) < 0)
            return std::nullopt;
        std::vector<std::string> paths;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            UdevDevicePtr device(udev_device_new_from_syspath(udev.get(), udev_list_entry_get_name(entry)));
            // A device unplugged since the scan can no longer be opened by its sysfs path; it is
            // left out and the listing goes on.
            if (!device) continue;
            if (auto path = interfacePathOf(device.get(), cls)) paths.push_back(*path);
        }
        // An empty vector means that no device matched; nullopt is kept for a listing that failed.
        return paths;
    }

    std::unique_ptr<UsbChannel> open(const std::string&) override {
        // The device's endpoints and transfer type are not known, so no exchange is attempted.
        errno = ENOTSUP;
        return nullptr;
    }

    std::unique_ptr<UsbInterfaceWatch> watch(const UsbInterfaceClass& cls) override {
        UdevPtr udev(udev_new());
        if (!udev) return nullptr;
        // The "udev" source delivers events after the udev daemon has applied its rules, so
        // properties such as ID_SERIAL_SHORT can be present. The "kernel" source sends them before
        // that, and a removal would lack the ids that interfacePathOf needs.
        UdevMonitorPtr monitor(udev_monitor_new_from_netlink(udev.get(), "udev"));
        // The filter is set before receiving starts, so events of other device types are not
        // queued ahead of it.
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0)
            return nullptr;
        return std::make_unique<LinuxUsbWatch>(std::move(udev), std::move(monitor), cls);
    }
};

}  // namespace

std::unique_ptr<UsbBackend> makeLinuxUsbBackend() { return std::make_unique<LinuxUsbBackend>(); }

}  // namespace vorm::platform
