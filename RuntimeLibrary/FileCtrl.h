#pragma once
// The "File" controller. The file store is not part of this build yet: every request fails with
// "File controller not available yet".
#include <memory>

#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/UnavailableCtrl.h"

namespace Vorm::Fs {
class FileStore;
}  // namespace Vorm::Fs

namespace vorm {

class FileCtrl : public UnavailableCtrl {
public:
    FileCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
             const std::shared_ptr<Vorm::Fs::FileStore>&)
        : UnavailableCtrl(commands,
                          {LoadRequest, SaveRequest, DeleteRequest, ListCachesRequest,
                           ListFilesRequest, GetFreeSpaceRequest, SetDefaultCacheRequest,
                           AddCacheRequest, RemoveCacheRequest, GetMetaDataRequest},
                          "File controller not available yet") {}
};

}  // namespace vorm
