#pragma once
// Named caches of stored files. A file is named by FileDetails (name, category) within a cache,
// has a metadata value, and its bytes pass through the stream factory's encoders and decoders.
// Every operation may be called from several threads at once; failures are std::runtime_error
// (std::invalid_argument for bad cache names).
//
// Cache names: "" (Caches::DEFAULT) selects the default cache; ListFiles takes patterns with
// '*' and '?' for the cache and the category (Caches::ANY, Categories::ANY).
// Output: a file written through OpenOutput (and EncodeOutput over it) appears complete, all at
// once, when its stream is closed or its last reference is released; before that readers see the
// old file. A stream that failed or was aborted leaves the old file as it was.
// Format descriptors: "" and NONE leave the bytes as they are; a descriptor "F:label" whose F is
// one of the Formats constants is encoded and decoded as F (the label names the caller's own
// format); every other text goes to the stream factory as it is (e.g. "ENC:ZIP").
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/Valdex/COtxValue.h"
#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/FileDetailsEx.h"
#include "outside/VormFileStore/StreamFactory.h"
#include "outside/VormFileStore/StreamTypes.h"

namespace Vorm::Fs {

class FileStore {
public:
    virtual ~FileStore() = default;
    // Adds (or re-points) a cache; its folder is made when missing.
    virtual void AddCache(const std::string& name, const std::string& folder) = 0;
    virtual void SetDefaultCache(const std::string& name) = 0;
    // Forgets a cache (its files stay on disk); the default cache cannot be removed.
    virtual void RemoveCache(const std::string& name) = 0;
    // Bytes available to the user on the cache's file system.
    virtual int64_t GetFreeSpace(const std::string& cache) = 0;
    // Removes the file and its metadata; fails when neither exists.
    virtual void DeleteFile(const FileDetails& details, const std::string& cache) = 0;
    // The stored bytes; fails when the file does not exist.
    virtual InputStreamPtr OpenInput(const FileDetails& details, const std::string& cache) = 0;
    // The metadata and the stored bytes of one commit, read as one step: never one content's
    // metadata with another's bytes. Fails when the file does not exist. By default GetMetaData
    // then OpenInput, for a store whose content and metadata cannot change between the two.
    struct StoredInput {
        COtxValue metaData;
        InputStreamPtr content;
    };
    virtual StoredInput OpenInputWithMetaData(const FileDetails& details, const std::string& cache) {
        COtxValue metaData = GetMetaData(details, cache);
        return {std::move(metaData), OpenInput(details, cache)};
    }
    // The plain file that holds the stored bytes, for a reader that needs a path (it is replaced,
    // never rewritten in place, by a later output); built from the encoded names, so no name can
    // lead outside the cache. Fails when the file is not stored or the store keeps no plain files.
    virtual std::string PlainFile(const FileDetails& details, const std::string& cache) {
        throw std::runtime_error("No plain file of " + details.Name() + " in cache " + cache);
    }
    // A new content for the file (see Output above).
    virtual OutputStreamPtr OpenOutput(const FileDetails& details, const std::string& cache) = 0;
    virtual OutputStreamPtr EncodeOutput(OutputStreamPtr output, const std::string& format) = 0;
    virtual InputStreamPtr DecodeInput(InputStreamPtr input, const std::string& format) = 0;
    // Cache names in the order they were added.
    virtual std::vector<std::string> ListCaches() = 0;
    // Files of the matching caches (in cache order), categories and names in byte order.
    virtual std::vector<FileDetailsEx> ListFiles(const std::string& cache, const std::string& category) = 0;
    // The value last set; an empty map for a file without metadata; fails when the file does not
    // exist.
    virtual COtxValue GetMetaData(const FileDetails& details, const std::string& cache) = 0;
    // May be called before the file's content is complete: while an output of the file is open,
    // the metadata is committed together with its content (or dropped with it), so that a crash
    // never leaves new content with old metadata or the reverse.
    virtual void SetMetaData(const COtxValue& metaData, const FileDetails& details, const std::string& cache) = 0;
    // Copies the rest of input; returns the number of bytes.
    virtual int64_t Copy(std::istream& input, std::ostream& output, size_t bufferSize = 8192) = 0;
};

// Custom cache kinds; none exist on this platform, so the argument of CreateFileStoreObject is
// always empty.
class IFileStoreCacheFactory {
public:
    virtual ~IFileStoreCacheFactory() = default;
};

// A store whose encoders and decoders come from factory (may be empty: then only "" and NONE are
// accepted). A non-empty cache factory is refused with std::invalid_argument.
std::shared_ptr<FileStore> CreateFileStoreObject(std::shared_ptr<StreamFactory> factory,
                                                 std::shared_ptr<IFileStoreCacheFactory> cacheFactory);

}  // namespace Vorm::Fs
