/*
 * Chooses the back end from the environment afresh at each usbBackend call, and supplies the
 * openStream that a back end without stream access inherits, along with the class test on
 * interface paths.
 */
#include "platform/usb/Usb.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/usb/LinuxUsbBackend.h"
#include "platform/usb/SimUsbBackend.h"

namespace vorm::platform {

std::optional<std::string> usbSimulationFolder() {
    const char* folder = std::getenv("VORM_USB_SIM_DIR");
    // Only an unset variable selects udev; one set to an empty string still selects the
    // simulation.
    if (!folder) return std::nullopt;
    return std::string(folder);
}

UniqueFd UsbBackend::openStream(const std::string&) {
    errno = ENODEV;
    return UniqueFd();
}

std::unique_ptr<UsbBackend> usbBackend() {
    if (auto folder = usbSimulationFolder()) return makeSimUsbBackend(*folder);
    return makeLinuxUsbBackend();
}

bool pathHasClass(const std::string& path, const std::string& classGuid) {
    // An empty GUID would match the end of any path. The size check keeps the subtraction below
    // from wrapping round.
    if (classGuid.empty() || path.size() < classGuid.size()) return false;
    const std::size_t at = path.size() - classGuid.size();
    for (std::size_t i = 0; i < classGuid.size(); ++i) {
        // tolower is defined for unsigned char values and EOF only, so a plain char that is
        // negative must be converted first.
        if (std::tolower(static_cast<unsigned char>(path[at + i])) !=
            std::tolower(static_cast<unsigned char>(classGuid[i])))
            return false;
    }
    return true;
}

}  // namespace vorm::platform
