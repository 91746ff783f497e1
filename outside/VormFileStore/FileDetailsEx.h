#pragma once
// A stored file as listed: its name, the cache it lies in and its metadata.
#include <string>

#include "outside/Valdex/COtxValue.h"
#include "outside/VormFileStore/FileDetails.h"

namespace Vorm::Fs {

class FileDetailsEx : public FileDetails {
public:
    FileDetailsEx(const FileDetails& details, std::string cache, COtxValue metaData)
        : FileDetails(details), cache_(std::move(cache)), metaData_(std::move(metaData)) {}

    const COtxValue& GetMetaData() const { return metaData_; }
    const std::string& Cache() const { return cache_; }

private:
    std::string cache_;
    COtxValue metaData_;
};

}  // namespace Vorm::Fs
