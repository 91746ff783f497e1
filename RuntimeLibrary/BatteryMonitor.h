#pragma once
// The battery monitor of the "Module" controller: while a module is selected, a thread of its own
// reads the battery voltage at the module's interface once at its start and then once per poll
// period, and reports a reading whenever it differs from the last reported one by more than the
// change threshold (the first reading always). A stop wakes the thread at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "outside/Quorra/DefaultInterface.h"

namespace vorm {

class BatteryMonitor {
public:
    using Report = std::function<void(uint32_t voltage)>;

    BatteryMonitor(int32_t changeThreshold, std::chrono::milliseconds pollPeriod);
    // Stops a running monitor.
    ~BatteryMonitor();
    BatteryMonitor(const BatteryMonitor&) = delete;
    BatteryMonitor& operator=(const BatteryMonitor&) = delete;

    // Starts the thread on the interface of the module selection to watch (none: the thread ends at
    // once). A monitor that runs already is stopped first. Start and Stop are
    // called by one thread at a time.
    void Start(std::shared_ptr<ComInterface::DefaultInterface> interface, Report report);
    // Ends the thread and waits for it; nothing when none runs.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Whether voltage is to be reported after last: |last - voltage| > threshold, computed in
    // 64 bits, so any 32-bit reading compares correctly.
    static bool Changed(int64_t last, uint32_t voltage, int32_t threshold);

    // The "last reported" value before the first reading.
    static constexpr int64_t NothingReported = 2147483647;

private:
    void Run(const std::shared_ptr<ComInterface::DefaultInterface>& interface, const Report& report);
    // Waits up to timeout for a stop; true when the monitor is to end.
    bool WaitForStop(std::chrono::milliseconds timeout);

    const int32_t changeThreshold_;
    const std::chrono::milliseconds pollPeriod_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vorm
