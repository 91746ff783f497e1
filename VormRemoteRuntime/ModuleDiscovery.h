#pragma once
// The process's module browser and the look-ups of the modes, which listen for modules for about
// 3 seconds.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "VormRemoteRuntime/LombaBrowser.h"

namespace RemoteRuntime {

inline constexpr std::chrono::milliseconds LookupTime{3000};

// The process's browser, made and started on the first call (from the main thread, before any
// other thread uses it). A start error reaches the caller and leaves the browser unstarted.
std::shared_ptr<VormUtil::LombaBrowser> getVCIBrowser();

// The module for name from the process's browser, within LookupTime (lookUpModule).
std::shared_ptr<VormUtil::LombaModule> getModule(const std::string& name);

// The names heard by the process's browser within LookupTime (lookUpModules).
std::vector<std::string> getModules();

// The module named exactly name, as soon as it is heard; when none is heard within time, the
// module whose name is the longest contained in name (LombaBrowser::getModule) or "Module not
// found".
std::shared_ptr<VormUtil::LombaModule> lookUpModule(VormUtil::LombaBrowser& browser, const std::string& name,
                                                    std::chrono::milliseconds time);

// Every name heard until time has passed, in ascending key order; "No modules detected" when none.
std::vector<std::string> lookUpModules(VormUtil::LombaBrowser& browser, std::chrono::milliseconds time);

}  // namespace RemoteRuntime
