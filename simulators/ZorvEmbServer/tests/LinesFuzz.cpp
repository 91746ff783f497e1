// A client's bytes, cut into reads anywhere, through the server's line reader, request parser and
// command decoders; the server answers over a socket pair that is read or left full.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "simulators/ZorvEmbServer/Scenario.h"
#include "simulators/ZorvEmbServer/Server.h"

namespace {

const zorvemb::Scenario& scenario() {
    static const zorvemb::Scenario s = zorvemb::parseScenario(
        "port 1\n"
        "log /dev/null\n"
        "module 1 AVAIL ZORV\n"
        "comparam 001200004d0000000501000000000000e8030000\n"
        "response 22f190 62f19041\n"
        "response 3e00 7e00 1\n"
        "vbatt 1 12000 11800\n"
        "fault split 0x4210 1\n"
        "fault late 0x4311 1\n");
    return s;
}

void drain(int fd) {
    char buffer[65536];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: the size of each read (low 7 bits) and whether the client reads (high bit clear).
    const std::size_t cut = (data[0] & 0x7F) + 1;
    const bool reads = (data[0] & 0x80) == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    {
        zorvemb::Server server(scenario());
        server.adopt(pair[0]);
        for (std::size_t at = 0; at < bytes.size() && server.serves(pair[0]); at += cut) {
            server.feed(pair[0], bytes.substr(at, cut));
            if (reads) drain(pair[1]);
        }
        server.step(0);  // due cycles, and what waits to go out
    }
    ::close(pair[1]);
    return 0;
}
