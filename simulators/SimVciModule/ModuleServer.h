#pragma once
// The runtime port of a simulated module: accepts TCP connections on the module's address and
// serves each on a thread of its own, with the extension protocol and the scenario's answers, or
// as a byte echo.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "simulators/SimVciModule/Scenario.h"
#include "platform/fd/UniqueFd.h"

namespace vorm::simvci {

class ModuleServer {
public:
    // Listens at once; a socket, bind or listen error throws std::runtime_error.
    explicit ModuleServer(const Scenario& scenario);
    // Stops accepting; connections still served are left to the process's end.
    ~ModuleServer();
    ModuleServer(const ModuleServer&) = delete;
    ModuleServer& operator=(const ModuleServer&) = delete;

private:
    void acceptLoop();

    const std::shared_ptr<const Scenario> scenario_;  // shared with the connections
    platform::UniqueFd listener_;
    platform::UniqueFd stop_;  // eventfd that ends the accept loop
    std::thread acceptor_;
};

}  // namespace vorm::simvci
