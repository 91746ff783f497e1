#include "RuntimeLibrary/BatteryMonitor.h"

#include <exception>

#include "platform/Skarn/CLog.h"

namespace vorm {

BatteryMonitor::BatteryMonitor(int32_t changeThreshold, std::chrono::milliseconds pollPeriod)
    : changeThreshold_(changeThreshold), pollPeriod_(pollPeriod) {}

BatteryMonitor::~BatteryMonitor() { Stop(); }

void BatteryMonitor::Start(std::shared_ptr<ComInterface::DefaultInterface> interface, Report report) {
    Stop();
    {
        std::lock_guard held(lock_);
        stop_ = false;
    }
    thread_ = std::thread([this, interface = std::move(interface), report = std::move(report)] {
        Run(interface, report);
    });
}

void BatteryMonitor::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard held(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool BatteryMonitor::Changed(int64_t last, uint32_t voltage, int32_t threshold) {
    const int64_t difference = last - static_cast<int64_t>(voltage);
    return (difference < 0 ? -difference : difference) > threshold;
}

bool BatteryMonitor::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    return wake_.wait_for(held, timeout, [this] { return stop_; });
}

void BatteryMonitor::Run(const std::shared_ptr<ComInterface::DefaultInterface>& interface,
                         const Report& report) {
    VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::BatteryThread") << "started";
    int64_t last = NothingReported;
    if (WaitForStop(std::chrono::milliseconds(1))) return;  // stopped before it began
    if (!interface) {
        VORM_LOG_OBJ(Vorm::logDEBUG, "ModuleCtrl::BatteryThread") << "No default interface";
        return;
    }
    do {
        try {
            const uint32_t voltage = interface->GetBatteryVoltage();
            if (Changed(last, voltage, changeThreshold_)) {
                VORM_LOG_OBJ(Vorm::logTRACE, "ModuleCtrl::BatteryThread")
                    << "Current:" << last << " New:" << voltage;
                last = voltage;
                report(voltage);
            }
        } catch (const std::exception& e) {
            // The reading is skipped; the next poll tries again.
            VORM_LOG_OBJ(Vorm::logWARNING, "ModuleCtrl::BatteryThread") << e.what();
        } catch (...) {
            VORM_LOG_OBJ(Vorm::logWARNING, "ModuleCtrl::BatteryThread") << "unknown failure";
        }
    } while (!WaitForStop(pollPeriod_));
}

}  // namespace vorm
