#pragma once
// USB device interfaces on Linux, as a caller of the Windows device-interface functions sees them:
// the present interfaces of a class (by class GUID), a watch for interfaces arriving and leaving,
// and a message channel to one interface (write a command, read a reply of at most 64 bytes).
//
// Interface paths have the Windows form \\?\usb#vid_XXXX&pid_XXXX#<instance>#{class GUID}.
// Two back ends, chosen by usbBackend() from the environment, never one as a fallback for the other:
//   VORM_USB_SIM_DIR set: simulated devices, one socket per interface in $VORM_USB_SIM_DIR/devices/,
//     its file name being the full interface path (SimUsbFolder.h): SOCK_SEQPACKET for message
//     channels (open), SOCK_STREAM for byte streams (openStream);
//   unset: the USB devices that udev lists, matched by vendor and product id (a Linux device has no
//     interface class, so each class names the ids that expose it). Their channels fail to open:
//     no device protocol beyond these commands is known for real hardware.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

struct UsbDeviceId {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// A device interface class: its GUID in braces and the devices that expose it.
struct UsbInterfaceClass {
    std::string guid;
    std::vector<UsbDeviceId> devices;
};

inline constexpr std::size_t UsbMaxReply = 64;

// One open interface. Each message written is one transfer; each read takes one reply.
class UsbChannel {
public:
    virtual ~UsbChannel() = default;
    // Writes the whole command as one message; false when the device did not take it.
    virtual bool write(std::span<const uint8_t> command) = 0;
    // Reads one reply into reply (at most its size, and never more than UsbMaxReply bytes are
    // kept), waiting at most timeout. The number of bytes received, or nullopt when the device
    // failed, went away or did not answer in time.
    virtual std::optional<std::size_t> read(std::span<uint8_t> reply, std::chrono::milliseconds timeout) = 0;
};

struct UsbInterfaceEvent {
    enum class Kind { Arrival, Removal } kind;
    std::string path;
};

class UsbInterfaceWatch {
public:
    virtual ~UsbInterfaceWatch() = default;
    // The next arrival or removal of an interface of the watched class, waiting at most timeout;
    // nullopt on time-out or failure. Events that happened since the watch began are kept.
    virtual std::optional<UsbInterfaceEvent> next(std::chrono::milliseconds timeout) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Paths of the present interfaces of the class, in enumeration order; nullopt when the
    // devices could not be listed.
    virtual std::optional<std::vector<std::string>> interfacePaths(const UsbInterfaceClass& cls) = 0;
    // Opens the interface; nullptr (errno set) when it is not there or cannot be opened.
    virtual std::unique_ptr<UsbChannel> open(const std::string& path) = 0;
    // Starts watching the class; nullptr when no watch can be set up.
    virtual std::unique_ptr<UsbInterfaceWatch> watch(const UsbInterfaceClass& cls) = 0;
    // Opens the interface as a non-blocking byte stream (both directions, close-on-exec); an
    // invalid descriptor (errno set) when it is not there, cannot be opened, is in use by another
    // opener (EBUSY) or the back end has no stream access to its devices (the udev one).
    virtual UniqueFd openStream(const std::string& path);
};

// The back end that the environment selects (see above).
std::unique_ptr<UsbBackend> usbBackend();

// The simulated devices' folder: the value of VORM_USB_SIM_DIR, or nullopt when it is unset.
std::optional<std::string> usbSimulationFolder();

// True when path ends with the class GUID (case-insensitive), as interface paths do.
bool pathHasClass(const std::string& path, const std::string& classGuid);

}  // namespace vorm::platform
