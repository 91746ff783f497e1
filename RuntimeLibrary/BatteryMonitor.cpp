/*
 * Polls a voltage on a worker thread and passes sufficiently changed readings to a callback. Start
 * launches Run with its own copies of the interface pointer and the callback, and Run loops until
 * WaitForStop sees a stop request. Stop reaches the thread through the flag, guarded by the lock,
 * and the condition variable.
 */
#include "RuntimeLibrary/BatteryMonitor.h"

#include <exception>

#include "outside/Skarn/CLog.h"

// The monitor's lines carry the class of the controller it works for.
#define MONITOR_LOG(level) VORM_LOG_TO(::Vorm::logAPP, level, "vorm::ModuleCtrl", "ModuleCtrl::BatteryThread")

namespace vorm {

BatteryMonitor::BatteryMonitor(int32_t changeThreshold, std::chrono::milliseconds pollPeriod)
    : changeThreshold_(changeThreshold), pollPeriod_(pollPeriod) {}

BatteryMonitor::~BatteryMonitor() { Stop(); }

void BatteryMonitor::Start(std::shared_ptr<ComInterface::DefaultInterface> interface, Report report) {
    // Assigning to a std::thread that is still joinable would terminate the process, so the old
    // thread is joined first.
    Stop();
    {
        std::lock_guard held(lock_);
        stop_ = false;
    }
    thread_ =
        std::thread([this, interface = std::move(interface), report = std::move(report)] { Run(interface, report); });
}

void BatteryMonitor::Stop() {
    if (!thread_.joinable()) return;
    {
        // Setting the flag under the lock keeps it from falling between the waiter's check and its
        // sleep, where the notification would be lost.
        std::lock_guard held(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Waits for a voltage read or report in progress, so the report callback must not call Stop
    // itself.
    thread_.join();
}

bool BatteryMonitor::Changed(int64_t last, uint32_t voltage, int32_t threshold) {
    // With threshold 100, going from 12000 to 12100 is not reported; 12101 is.
    const int64_t difference = last - static_cast<int64_t>(voltage);
    return (difference < 0 ? -difference : difference) > threshold;
}

bool BatteryMonitor::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    return wake_.wait_for(held, timeout, [this] { return stop_; });
}

void BatteryMonitor::Run(const std::shared_ptr<ComInterface::DefaultInterface>& interface, const Report& report) {
    MONITOR_LOG(Vorm::logTRACE) << "started";
    int64_t last = NothingReported;
    if (WaitForStop(std::chrono::milliseconds(1))) return;  // stopped before it began
    if (!interface) {
        MONITOR_LOG(Vorm::logDEBUG) << "No default interface";
        return;
    }
    do {
        try {
            const uint32_t voltage = interface->GetBatteryVoltage();
            if (Changed(last, voltage, changeThreshold_)) {
                MONITOR_LOG(Vorm::logTRACE) << "Current:" << last << " New:" << voltage;
                // Recorded before the callback runs, so a callback that throws is not called again
                // for the same reading.
                last = voltage;
                report(voltage);
            }
        } catch (const std::exception& e) {
            // The reading is skipped; the next poll tries again.
            MONITOR_LOG(Vorm::logWARNING) << e.what();
        } catch (...) {
            MONITOR_LOG(Vorm::logWARNING) << "unknown failure";
        }
    } while (!WaitForStop(pollPeriod_));
}

}  // namespace vorm
