#pragma once
// A file store of the "VURODED" factory over a temp folder, with the caches "offline" and
// "external" (the default), and the cipher keys of the test process in $VORM_REGISTRY.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

class TestStore {
public:
    TestStore();
    const std::shared_ptr<Vorm::Fs::FileStore>& store() const { return store_; }
    std::filesystem::path cacheFolder(const std::string& cache) const { return dir_ / cache; }
    const std::filesystem::path& root() const { return dir_.path(); }

    // Every regular file below root, as paths relative to it.
    std::vector<std::string> filesOnDisk() const;

private:
    TempDir dir_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
};

// Bytes encoded with a format of the stream factory.
std::string encodeWith(const std::string& bytes, const std::string& format);

// A PDX package of the files: an IDEA-encrypted ZIP whose first member is the ZIP of the files.
std::string pdxPackage(const std::vector<fstest::ZipMember>& files);

}  // namespace vormtest
