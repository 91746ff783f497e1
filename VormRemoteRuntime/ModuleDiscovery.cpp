#include "VormRemoteRuntime/ModuleDiscovery.h"

#include <chrono>
#include <stdexcept>

#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

namespace {

constexpr auto LookupTime = std::chrono::seconds(3);
constexpr int32_t WaitStepMillis = 1000;

std::shared_ptr<VormUtil::LombaBrowser>& processBrowser() {
    static std::shared_ptr<VormUtil::LombaBrowser> browser;
    return browser;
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
    const auto browser = getVCIBrowser();
    const auto deadline = std::chrono::steady_clock::now() + LookupTime;
    for (;;) {
        try {
            return browser->getModule(name);
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
        }
        VORM_LOG(Vorm::logTRACE, "RemoteRuntime::getModule") << "waiting";
        browser->waitForAnnouncement(WaitStepMillis);
    }
}

std::vector<std::string> getModules() {
    const auto browser = getVCIBrowser();
    const auto deadline = std::chrono::steady_clock::now() + LookupTime;
    for (;;) {
        std::vector<std::string> names = browser->getModules();
        if (!names.empty()) return names;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(NoModulesDetected);
        browser->waitForAnnouncement(WaitStepMillis);
    }
}

}  // namespace RemoteRuntime
