#pragma once
// The file store on local folders. Layout of a cache folder:
//   <cache folder>/<category>/<name>          the stored bytes
//   <cache folder>/<category>/.meta-<name>    the metadata as JSON
// with category and name encoded by StoreNames.h; entries beginning with '.' are the store's own.
// Metadata set while an output of the file is open is committed together with its content
// (StoredCommit.h): with several outputs of the file open, the newest one that the calling thread
// opened takes it, else the newest one open. Opening a cache finishes the commits a crash
// interrupted there; so does a read of a file that finds its commit interrupted (a writer killed
// in another process), so that the content and metadata read belong to one commit. A file whose
// content is gone is absent, also when its metadata is still there.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/VormFileStore/FileStore.h"

namespace Vorm::Fs {

class StoredFileOutputStream;

class LocalFileStore : public FileStore {
public:
    explicit LocalFileStore(std::shared_ptr<StreamFactory> factory);

    void AddCache(const std::string& name, const std::string& folder) override;
    void SetDefaultCache(const std::string& name) override;
    void RemoveCache(const std::string& name) override;
    int64_t GetFreeSpace(const std::string& cache) override;
    void DeleteFile(const FileDetails& details, const std::string& cache) override;
    InputStreamPtr OpenInput(const FileDetails& details, const std::string& cache) override;
    StoredInput OpenInputWithMetaData(const FileDetails& details, const std::string& cache) override;
    OutputStreamPtr OpenOutput(const FileDetails& details, const std::string& cache) override;
    std::string PlainFile(const FileDetails& details, const std::string& cache) override;
    OutputStreamPtr EncodeOutput(OutputStreamPtr output, const std::string& format) override;
    InputStreamPtr DecodeInput(InputStreamPtr input, const std::string& format) override;
    std::vector<std::string> ListCaches() override;
    std::vector<FileDetailsEx> ListFiles(const std::string& cache, const std::string& category) override;
    COtxValue GetMetaData(const FileDetails& details, const std::string& cache) override;
    void SetMetaData(const COtxValue& metaData, const FileDetails& details, const std::string& cache) override;
    int64_t Copy(std::istream& input, std::ostream& output, size_t bufferSize) override;

    // The format a descriptor is encoded and decoded with (see FileStore.h).
    static std::string StorageFormat(const std::string& descriptor);

private:
    struct Paths {
        std::filesystem::path folder;  // of the category
        std::filesystem::path data;
        std::filesystem::path meta;
        std::string what;  // for messages
    };
    std::filesystem::path cacheFolder(const std::string& cache) const;
    Paths paths(const FileDetails& details, const std::string& cache) const;
    // The paths of a file whose encoded name in its category's folder is storeName.
    static Paths pathsIn(const std::filesystem::path& folder, const std::string& storeName, const FileDetails& details);
    // The file's metadata; nothing when it has no metadata file. Damaged metadata throws.
    static std::optional<COtxValue> readMetaData(const Paths& p);
    // Whether a file has content, and its metadata (in meta) as one commit's pair with it. Changed:
    // a commit or a delete of the name ran while the two were read without a lock.
    enum class PairRead { Stored, Absent, Changed };
    // Reads the pair without a lock: a commit replaces the metadata first, then the content, and a
    // delete removes the content first, so the metadata read belongs to the content held open when,
    // afterwards, no commit of the name is half made and the name is still that content.
    static PairRead readPairUnlocked(const Paths& p, std::optional<COtxValue>& meta);
    // True when no commit of the name is half made and the name is still the content opened.
    static bool stillTheCommitOpened(const Paths& p, const struct stat& opened);
    // Reads the pair under the folder's lock, which waits for a commit in progress; never Changed.
    // Not while the caller holds that lock. Damaged metadata throws.
    static PairRead readPairLocked(const Paths& p, std::optional<COtxValue>& meta);
    StreamFactory& factory() const;

    std::shared_ptr<StreamFactory> factory_;
    struct OpenOutputEntry {
        std::weak_ptr<StoredFileOutputStream> output;
        std::thread::id opener;
    };
    std::mutex outputsMutex_;
    std::map<std::filesystem::path, std::vector<OpenOutputEntry>> openOutputs_;  // by data path, oldest first
    mutable std::shared_mutex mutex_;
    std::vector<std::pair<std::string, std::filesystem::path>> caches_;  // in the order added
    std::string default_;
};

}  // namespace Vorm::Fs
