#pragma once
// The module browser: listens for the announcements that VCI modules multicast to 225.1.1.1:8194,
// keeps the modules heard recently by module key, and drops a module at the third timer tick
// (2 s each) after its last announcement.
//
// An announcement is a datagram of 33 to 1500 bytes; its first 33 bytes are kept and bytes 9 to
// 12 hold the module key, little-endian, whose decimal text is the module's name. Shorter, empty
// and longer datagrams are skipped. Anyone on the network can announce any key: the list tells
// where modules say they are, nothing more. The list holds at most MaxModules modules; while it
// is full, announcements of new keys are dropped, with one log line per timer period.
//
// Threads: start and stop come from one thread at a time (the main thread, later the network
// watch); the receive thread calls onAnnouncement, the default timer set's thread onTimer. The
// module map is guarded by the browser's mutex, which is never held while the timer is started
// or stopped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VormRemoteRuntime/LombaModule.h"
#include "util/CCommUDP.h"
#include "util/Semaphore.h"
#include "util/Timer.h"

namespace VormUtil {

class LombaBrowser : public TimerHandler {
public:
    static constexpr int64_t TickMicros = 2000000;
    static constexpr uint32_t MaxAge = 2;

    LombaBrowser();
    ~LombaBrowser() override;  // stops

    // Binds port 8194 (address reuse on), joins the group on every local address (a refused
    // membership is logged and the others stay), starts the receive thread and the timer. A
    // socket or bind error throws and leaves the browser stopped. Does nothing when running.
    void start();
    // Stops the timer and the receive thread; the modules stay listed until they age out.
    void stop();
    bool running() const;

    bool onTimer(Timer& timer) override;
    // One datagram from sender (IPv4, host byte order).
    virtual void onAnnouncement(uint32_t sender, const uint8_t* bytes, std::size_t length);

    // The module named exactly name; else the module with the longest name contained in name
    // (the smaller key among names of equal length). Throws "Module not found".
    std::shared_ptr<LombaModule> getModule(const std::string& name);
    // The module named exactly name; nullptr when none is listed.
    std::shared_ptr<LombaModule> moduleNamed(const std::string& name);
    // Names in ascending key order.
    std::vector<std::string> getModules();
    // True when an announcement was taken within the time.
    bool waitForAnnouncement(int32_t millis);

private:
    void receiveLoop(const std::shared_ptr<CCommUDP>& channel);

    std::mutex lifecycle_;  // serialises start and stop
    std::shared_ptr<CCommUDP> channel_;
    std::thread receiver_;
    std::map<uint32_t, std::shared_ptr<LombaModule>> modules_;
    Timer timer_;
    Semaphore announced_{0, 1};
    mutable std::mutex mutex_;  // guards modules_, running_ and dropLogged_
    bool running_ = false;
    bool dropLogged_ = false;  // a dropped announcement was logged in this timer period
};

}  // namespace VormUtil
