#pragma once
// Announces the modules of a scenario: every period, the junk datagrams and then the 33-byte
// announcement (module key little-endian at offset 9) of each module, back to back, to
// 225.1.1.1:8194, each sent from its module's address with a multicast TTL of 0, so that nothing
// leaves the host.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "simulators/SimVciModule/Scenario.h"
#include "util/CCommUDP.h"

namespace vorm::simvci {

// The announcement bytes of a module.
std::vector<uint8_t> announcement(uint32_t key);

class Announcer {
public:
    // Opens the sending sockets (errors reach the caller) and starts announcing at once.
    explicit Announcer(const Scenario& scenario);
    // Stops and joins the sending thread.
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

private:
    void run();
    void sendOnce();

    const Scenario scenario_;
    struct Sender {
        std::shared_ptr<VormUtil::CCommUDP> channel;
        uint32_t key;
    };
    std::vector<Sender> senders_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorm::simvci
