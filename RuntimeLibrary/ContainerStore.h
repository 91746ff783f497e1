#pragma once
// The file store through which a run of a DDP container reads. A file of the default cache that
// is an entry of the container (one stored as a file: of a type other than OTX, ODX, ODX-F and
// CONTEXT) is read from the container as the run read it, never from the store, where a run of
// another container may have stored its own entry of that name since. A file the container lacks
// is read from the store only when it was stored on its own (a "Load"); one stored as another
// container's entry fails naming the file and both containers. Every other call goes to the
// shared store. So runs of containers whose entries share names, at once in one runtime or in
// several on one store, each read their own.
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "RuntimeLibrary/DDPObject.h"
#include "RuntimeLibrary/ForwardingStore.h"
#include "RuntimeLibrary/membuf.h"

namespace vorm {

class ContainerStore : public ForwardingStore {
public:
    // What a read of a file the container lacks throws when the stored file is an entry of
    // another container.
    class OtherContainersEntry : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // entries: the container's entries that are stored as files; their bytes are read, never
    // changed, from here on.
    ContainerStore(std::shared_ptr<Vorm::Fs::FileStore> store, std::string container,
                   const Vorm::DDP::DDPEntries& entries);

    Vorm::Fs::InputStreamPtr OpenInput(const Vorm::Fs::FileDetails& details, const std::string& cache) override;
    StoredInput OpenInputWithMetaData(const Vorm::Fs::FileDetails& details, const std::string& cache) override;
    // An empty map for an entry: its bytes are read as they are.
    COtxValue GetMetaData(const Vorm::Fs::FileDetails& details, const std::string& cache) override;

private:
    struct Entry {
        std::shared_ptr<membuf> content;  // keeps the bytes
        const char* bytes = nullptr;
        std::size_t size = 0;
    };

    const Entry* entry(const Vorm::Fs::FileDetails& details, const std::string& cache) const;
    // Throws OtherContainersEntry when metaData is that of another container's entry.
    void storedAlone(const COtxValue& metaData, const Vorm::Fs::FileDetails& details) const;

    const std::string container_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;  // by name and type
};

}  // namespace vorm
