/*
 * Finds modules by name or lists them, using one browser shared by the whole process. The look-ups
 * without a browser parameter pass that shared one, with LookupTime, to the versions that take any
 * browser. A single module is returned as soon as its name is heard, while a list takes the full
 * time.
 */
#include "VormRemoteRuntime/ModuleDiscovery.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds WaitStep{1000};

std::shared_ptr<VormUtil::LombaBrowser>& processBrowser() {
    static std::shared_ptr<VormUtil::LombaBrowser> browser;
    return browser;
}

// Waits for the next announcement, at most one step and never past the deadline.
void waitBefore(VormUtil::LombaBrowser& browser, Clock::time_point deadline) {
    // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the caller's loop spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() > 0) browser.waitForAnnouncement(static_cast<int32_t>(std::min(left, WaitStep).count()));
}

}  // namespace

std::shared_ptr<VormUtil::LombaBrowser> getVCIBrowser() {
    auto& browser = processBrowser();
    if (!browser) {
        VORM_LOG(Vorm::logTRACE, "RemoteRuntime::getVCIBrowser") << "starting";
        browser = std::make_shared<VormUtil::LombaBrowser>();
        browser->start();
    }
    return browser;
}

std::shared_ptr<VormUtil::LombaModule> getModule(const std::string& name) {
    return lookUpModule(*getVCIBrowser(), name, LookupTime);
}

std::vector<std::string> getModules() { return lookUpModules(*getVCIBrowser(), LookupTime); }

std::shared_ptr<VormUtil::LombaModule> lookUpModule(VormUtil::LombaBrowser& browser, const std::string& name,
                                                    std::chrono::milliseconds time) {
    const auto deadline = Clock::now() + time;
    for (;;) {
        if (auto module = browser.moduleNamed(name)) return module;
        // The looser match waits until the time is up, so an early module "123" cannot win over
        // "12345" still to be heard.
        if (Clock::now() >= deadline) return browser.getModule(name);
        VORM_LOG(Vorm::logTRACE, "RemoteRuntime::getModule") << "waiting";
        waitBefore(browser, deadline);
    }
}

std::vector<std::string> lookUpModules(VormUtil::LombaBrowser& browser, std::chrono::milliseconds time) {
    // Sleeps the whole time, since nothing tells when the last module has been heard.
    std::this_thread::sleep_for(time);
    std::vector<std::string> names = browser.getModules();
    if (names.empty()) throw std::runtime_error(NoModulesDetected);
    return names;
}

}  // namespace RemoteRuntime
