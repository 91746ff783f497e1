/*
 * Answers reads from an index of in-memory entries first and from the shared store second. The
 * constructor fills the index, which does not change afterwards. On a miss, the metadata that came
 * from the store goes through storedAlone, which throws if it names an owning container. OpenInput
 * delegates to OpenInputWithMetaData, so both follow the same rules.
 */
#include "RuntimeLibrary/ContainerStore.h"

#include <istream>
#include <vector>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/ViewStreamBuf.h"

namespace vorm {

namespace fs = Vorm::Fs;

namespace {

// Reads an entry's bytes in place; each stream has its own position.
class EntryInput : public std::istream {
public:
    // The istream base is built before buffer_ exists, so it starts with a null buffer; rdbuf then
    // attaches the real one and clears the error state.
    EntryInput(std::shared_ptr<membuf> keep, const char* bytes, std::size_t size)
        : std::istream(nullptr), keep_(std::move(keep)), buffer_(bytes, size) {
        rdbuf(&buffer_);
    }

private:
    // Shares ownership of the bytes, so a stream stays readable after the store is gone.
    std::shared_ptr<membuf> keep_;
    Vorm::Fs::ViewStreamBuf buffer_;
};

}  // namespace

ContainerStore::ContainerStore(std::shared_ptr<fs::FileStore> store, std::string container,
                               const Vorm::DDP::DDPEntries& entries)
    : ForwardingStore(std::move(store)), container_(std::move(container)) {
    for (const auto& [key, sink] : entries) {
        Entry e;
        e.content = sink->Content();
        const std::vector<char>& bytes = e.content->buffer();
        // Points into the buffer held by content, so that buffer must not be resized while the
        // entry exists.
        e.bytes = bytes.data();
        e.size = bytes.size();
        // emplace keeps the first entry should two share name and type.
        entries_.emplace(std::make_pair(key.name, key.type), std::move(e));
    }
}

const ContainerStore::Entry* ContainerStore::entry(const fs::FileDetails& details, const std::string& cache) const {
    if (cache != fs::Caches::DEFAULT) return nullptr;
    const auto found = entries_.find({details.Name(), details.Category()});
    return found == entries_.end() ? nullptr : &found->second;
}

void ContainerStore::storedAlone(const COtxValue& metaData, const fs::FileDetails& details) const {
    const std::string owner = Vorm::FsHelper::ContainerOf(metaData);
    // No owner means the file was stored on its own, which may be read.
    if (owner.empty()) return;
    // The owner can be this very container's name although the entry is not in the index, hence
    // the separate wording.
    const std::string stored = owner == container_ ? "an earlier version of it" : "the DDP container \"" + owner + "\"";
    throw OtherContainersEntry(details.Category() + " file " + details.Name() + " is not in the DDP container \"" +
                               container_ + "\" (the stored one is an entry of " + stored + ")");
}

fs::InputStreamPtr ContainerStore::OpenInput(const fs::FileDetails& details, const std::string& cache) {
    return OpenInputWithMetaData(details, cache).content;
}

fs::FileStore::StoredInput ContainerStore::OpenInputWithMetaData(const fs::FileDetails& details,
                                                                 const std::string& cache) {
    if (const Entry* e = entry(details, cache))
        return {COtxMap(), std::make_shared<EntryInput>(e->content, e->bytes, e->size)};
    StoredInput stored = store_->OpenInputWithMetaData(details, cache);
    storedAlone(stored.metaData, details);
    return stored;
}

COtxValue ContainerStore::GetMetaData(const fs::FileDetails& details, const std::string& cache) {
    if (entry(details, cache)) return COtxMap();
    COtxValue metaData = store_->GetMetaData(details, cache);
    // Metadata is refused for the same files whose content would be refused.
    storedAlone(metaData, details);
    return metaData;
}

}  // namespace vorm
