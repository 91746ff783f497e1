// ZORV_EMB's scenario file on arbitrary bytes: it is read or refused with the line it stopped at;
// what it reads stays in the documented ranges, and a server on it answers a short session.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simulators/ZorvEmbServer/Scenario.h"
#include "simulators/ZorvEmbServer/Server.h"

namespace {

// Module list, connect, a link with its ComParams, a ComPrimitive, I/O controls and the version.
constexpr const char* Session =
    "SIMU,4200\nSIMU,4209,01000000\nSIMU,420b,01000000\nSIMU,420d,01000000\n"
    "SIMU,420e,250800005055\nSIMU,4311,00000010,010000004d000000\nSIMU,4316,00000010,01000000\n"
    "SIMU,4313,00000010,01000000048000000300000022f190010000000000\nSIMU,4250,01000000\n"
    "SIMU,4257,01000000\nSIMU,4252,01000000\nSIMU,4210,01000000\nSIMU,4317,00000010,01000000\n";

void drain(int fd) {
    char buffer[65536];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvemb::Scenario scenario;
    try {
        scenario = zorvemb::parseScenario(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        if (what != "no port" && what.rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    if (scenario.port == 0 || (!scenario.version.empty() && scenario.version.size() != 160) ||
        scenario.moduleName.empty())
        std::abort();
    // The log stays out of the file system; a burst is a count of events made at once.
    scenario.logFile = "/dev/null";
    scenario.burst = std::min<uint32_t>(scenario.burst, 64);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    {
        zorvemb::Server server(std::move(scenario));
        server.adopt(pair[0]);
        server.feed(pair[0], Session);
        drain(pair[1]);
        server.step(0);
    }
    ::close(pair[1]);
    return 0;
}
