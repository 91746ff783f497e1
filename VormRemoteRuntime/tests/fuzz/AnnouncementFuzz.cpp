// Datagrams from anyone on the network reach the announcement handler of a fresh module browser,
// so that a finding reproduces from its one input. An input holds up to 64 datagrams separated by
// "\nNEXT\n", each the sender's 4 bytes (little-endian) followed by the datagram; the last
// datagram's text is also looked up as a module name. The module list and the look-up must stay
// sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "VormRemoteRuntime/LombaBrowser.h"

namespace {

constexpr std::string_view Separator = "\nNEXT\n";
constexpr int MaxDatagrams = 64;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VormUtil::LombaBrowser browser;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string lastText;
    for (int taken = 0; taken < MaxDatagrams && !rest.empty(); ++taken) {
        const std::size_t end = rest.find(Separator);
        const std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + Separator.size());
        if (record.size() < 4) continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
        const uint32_t sender = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        browser.onAnnouncement(sender, bytes + 4, record.size() - 4);
        lastText.assign(record.substr(4));
    }

    const std::vector<std::string> names = browser.getModules();
    for (std::size_t i = 0; i < names.size(); ++i) {
        check(browser.getModule(names[i])->name() == names[i]);
        if (i > 0) check(std::stoull(names[i - 1]) < std::stoull(names[i]));  // ascending keys
    }
    // The text's own module, else the longest listed name it contains.
    try {
        const std::string found = browser.getModule(lastText)->name();
        check(lastText.find(found) != std::string::npos);
        for (const std::string& name : names) {
            if (name == lastText) check(found == name);
            if (lastText.find(name) != std::string::npos) check(name.size() <= found.size());
        }
    } catch (const std::runtime_error&) {
        for (const std::string& name : names) check(lastText.find(name) == std::string::npos);
    }
    return 0;
}
