#pragma once
// The file store cache of the flashware files delivered to the customer, "caches/external" under
// the suite's data folder (the same folder as the runtime's "external" cache).
#include <memory>
#include <string>

#include "outside/VormFileStore/FileStore.h"

namespace kyd {

extern const char* const ExternalCacheName;
// The cache's folder, expanded.
std::string ExternalCacheFolder();
// A store over the suite's stream factory whose default cache is the external cache (its folder
// made when missing); throws when that fails.
std::shared_ptr<Vorm::Fs::FileStore> OpenExternalCache();

}  // namespace kyd
