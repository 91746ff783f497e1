#pragma once
// The file store through which a run's flash object reads when the run names a PDX package: the
// files of category "FLASH" in the default cache are read from the package's members, as the
// package holds them, and from nowhere else; every other call goes to the shared store. So two
// runs of two packages that hold members of the same name each read their own, and a file the
// package lacks is never taken from what is stored.
//
// A name is found as a member's whole path in the package; else, when it names no folder, as the
// one member of that file name in any folder. A name the package lacks, holds in several folders,
// or holds as a path that several members have, fails naming the file and the package.
#include <memory>
#include <string>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/ForwardingStore.h"

namespace vorm {

class PackageFlashStore : public ForwardingStore {
public:
    PackageFlashStore(std::shared_ptr<Vorm::Fs::FileStore> store, std::string package,
                      Vorm::FsHelper::PdxContent content);

    // The package's ODX-F file, or empty; throws when several members have its path.
    Vorm::Fs::InputStreamPtr Odxf() const;

    Vorm::Fs::InputStreamPtr OpenInput(const Vorm::Fs::FileDetails& details, const std::string& cache) override;
    StoredInput OpenInputWithMetaData(const Vorm::Fs::FileDetails& details, const std::string& cache) override;
    // An empty map for a member: its bytes are read as they are.
    COtxValue GetMetaData(const Vorm::Fs::FileDetails& details, const std::string& cache) override;

private:
    static bool inPackage(const Vorm::Fs::FileDetails& details, const std::string& cache);
    const Vorm::FsHelper::PackedFile& member(const std::string& name) const;
    std::string where() const;
    void once(const std::string& name, const std::string& path) const;

    const std::string package_;
    const Vorm::FsHelper::PdxContent content_;
};

}  // namespace vorm
