#pragma once
// The process's module browser and the look-ups of the modes, which wait up to about 3 seconds
// for modules to be heard.
#include <memory>
#include <string>
#include <vector>

#include "VormRemoteRuntime/LombaBrowser.h"

namespace RemoteRuntime {

// The process's browser, made and started on the first call (from the main thread, before any
// other thread uses it). A start error reaches the caller and leaves the browser unstarted.
std::shared_ptr<VormUtil::LombaBrowser> getVCIBrowser();

// The module for name (LombaBrowser::getModule); "Module not found" when none matches in time.
std::shared_ptr<VormUtil::LombaModule> getModule(const std::string& name);

// The names known at the first moment the list is not empty; "No modules detected" when it stays
// empty for the whole time.
std::vector<std::string> getModules();

}  // namespace RemoteRuntime
