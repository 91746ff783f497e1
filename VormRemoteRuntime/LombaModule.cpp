/*
 * Keeps a copy of one module's announcement and turns its host-order IPv4 address into dotted
 * text.
 */
#include "VormRemoteRuntime/LombaModule.h"

#include <algorithm>
#include <arpa/inet.h>

namespace VormUtil {

LombaModule::LombaModule(std::string name, uint32_t ipAddress, const uint8_t* announcement)
    : name_(std::move(name)), ipAddress_(ipAddress) {
    // Reads 33 bytes (AnnouncementLength), so the caller's buffer must hold that many.
    std::copy_n(announcement, announcement_.size(), announcement_.begin());
}

std::string LombaModule::address() const {
    in_addr address{htonl(ipAddress_)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace VormUtil
