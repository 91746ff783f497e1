/*
 * Opens a file store with a single cache folder on disk as its default. One constant serves both
 * as the cache's name in the store and as the tail of its folder path, so changing it moves the
 * folder too. The folder is created before the store is told of it.
 */
#include "KydExtension/ExternalCache.h"

#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/KydStreamFactory.h"
#include "util/Paths.h"

namespace kyd {

namespace fs = Vorm::Fs;

const char* const ExternalCacheName = "caches/external";

std::string ExternalCacheFolder() {
    return VormUtil::expandEnv(std::string("%PROGRAMDATA%/Harlund/Vorm/") + ExternalCacheName);
}

std::shared_ptr<fs::FileStore> OpenExternalCache() {
    const std::string folder = ExternalCacheFolder();
    VORM_LOG(Vorm::logTRACE, "instantiateFileStore")
        << " version KydStreamFactory : " << fs::KydStreamFactory::GetComponentVersion()
        << " Default stream factory : " << fs::KydStreamFactoryTag << " PersistentCache: " << folder;
    auto factory = fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(fs::KydStreamFactoryTag);
    // The cache factory is null; the one cache is added by hand below.
    auto store = fs::CreateFileStoreObject(factory, std::shared_ptr<fs::IFileStoreCacheFactory>());
    VormUtil::createDirectories(folder);
    store->AddCache(ExternalCacheName, folder);
    // Must be the name just given to AddCache.
    store->SetDefaultCache(ExternalCacheName);
    return store;
}

}  // namespace kyd
