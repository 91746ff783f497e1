// Datagrams from anyone on the network reach the announcement handler: the first 4 input bytes
// are the sender, the rest the datagram; the module list and the look-up must stay sound.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "VormRemoteRuntime/LombaBrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VormUtil::LombaBrowser browser;
    if (size < 4) return 0;
    const uint32_t sender = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    browser.onAnnouncement(sender, data + 4, size - 4);
    for (const std::string& name : browser.getModules()) {
        if (browser.getModule(name)->name() != name) throw std::logic_error("look-up lost an exact name");
    }
    try {
        browser.getModule(std::string(reinterpret_cast<const char*>(data + 4), size - 4));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
