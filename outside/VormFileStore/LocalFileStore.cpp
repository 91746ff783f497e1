/*
 * Stores each file as a content file and a metadata file side by side in a category folder under a
 * named cache folder. File calls turn details and cache name into a Paths value through paths(),
 * then touch the disk, in most cases inside ReadSettled, ReadLocked or ChangeSettled, which order
 * them against commits. Readers that need content and metadata together first read without a lock,
 * check that both belong to one commit, and fall back to a locked read. The cache list and default
 * name are shared under mutex_, the open outputs under outputsMutex_. A cache must be added before
 * it can be the default or be used.
 */
#include "outside/VormFileStore/LocalFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "outside/Skarn/CLog.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoreNames.h"
#include "outside/VormFileStore/StoredCommit.h"
#include "outside/VormFileStore/StoredFile.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "platform/env/Environment.h"
#include "platform/fd/UniqueFd.h"
#include "platform/text/Utf8.h"

namespace Vorm::Fs {
namespace {

// The leading dot keeps metadata out of listings: entries() skips names that begin with one, and
// EncodeStoreName escapes a leading dot, so no stored name can collide with a metadata name.
const std::string MetaPrefix = ".meta-";

std::string readText(const std::filesystem::path& path, const std::string& what) {
    auto in = OpenStoredFile(path, what);
    std::ostringstream text;
    CopyStream(*in, text, 8192);
    return std::move(text).str();
}

// Sorted decoded names of the entries of folder that are folders (wantFolders) or files.
std::vector<std::pair<std::string, std::filesystem::path>> entries(const std::filesystem::path& folder,
                                                                   bool wantFolders) {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    std::error_code ec;
    // A folder that cannot be read ends the loop through ec, so the caller gets an empty or
    // shortened list and no exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string component = it->path().filename().string();
        if (component.empty() || component[0] == '.') continue;
        std::error_code typeError;
        const bool isFolder = it->is_directory(typeError);
        if (typeError || isFolder != wantFolders || (!wantFolders && !it->is_regular_file(typeError))) continue;
        if (auto name = DecodeStoreName(component))
            out.emplace_back(*name, it->path());
        else
            VORM_LOG(Vorm::logWARNING, "LocalFileStore::ListFiles")
                << "Skipped entry " << vorm::text::validUtf8(it->path().string()) << ": not a stored name";
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Follows symbolic links, and takes any failure of stat, not just a missing name, for absence.
bool pathExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

LocalFileStore::LocalFileStore(std::shared_ptr<StreamFactory> factory) : factory_(std::move(factory)) {}

// EncodeOutput and DecodeInput both resolve their descriptor here, so the same descriptor selects
// the same encoding in both directions.
std::string LocalFileStore::StorageFormat(const std::string& descriptor) {
    return StoredFormat::Parse(descriptor).encoding;
}

// The constructor accepts a null factory; it is first missed here, when a format other than NONE
// is encoded or decoded.
StreamFactory& LocalFileStore::factory() const {
    if (!factory_) throw std::runtime_error("The file store has no stream factory");
    return *factory_;
}

void LocalFileStore::AddCache(const std::string& name, const std::string& folder) {
    // ListFiles reads its cache argument as a pattern, so a name with a wildcard could not be
    // addressed exactly. An empty name is taken already: it stands for the default cache.
    if (name.empty() || name.find_first_of("*?") != std::string::npos)
        throw std::invalid_argument("Invalid cache name: " + name);
    const std::filesystem::path path = vorm::platform::normalisePath(folder);
    std::string why;
    if (!vorm::platform::createDirectories(path, &why))
        throw std::runtime_error("Cannot create the folder of cache " + name + ": " + path.string() + ": " + why);
    // Recovery comes before the cache is registered, so nobody reaches the folder through this
    // name while interrupted commits are still being finished. It also runs without mutex_, so
    // slow disk work does not hold up the other caches.
    RecoverFolder(path);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // The category folders hold the files, so each is recovered on its own. Names with a
        // leading dot are the store's own and are passed over.
        if (it->path().filename().string().rfind('.', 0) != 0 && it->is_directory(typeError)) RecoverFolder(it->path());
    }
    std::unique_lock lock(mutex_);
    for (auto& [n, p] : caches_)
        if (n == name) {
            // Adding a known name again points it at the new folder; it keeps its place in the
            // order and stays the default if it was.
            p = path;
            return;
        }
    caches_.emplace_back(name, path);
}

void LocalFileStore::SetDefaultCache(const std::string& name) {
    std::unique_lock lock(mutex_);
    // Only a listed name becomes the default. Together with the refusal in RemoveCache this keeps
    // default_ either empty or the name of a cache in caches_.
    for (auto& entry : caches_)
        if (entry.first == name) {
            default_ = name;
            return;
        }
    throw std::runtime_error("Unknown cache: " + name);
}

void LocalFileStore::RemoveCache(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (name == default_) throw std::runtime_error("The default cache cannot be removed: " + name);
    const auto it = std::find_if(caches_.begin(), caches_.end(), [&](const auto& e) { return e.first == name; });
    if (it == caches_.end()) throw std::runtime_error("Unknown cache: " + name);
    // Only the entry in the list goes; the folder and its files stay on disk, and adding the cache
    // again brings them back.
    caches_.erase(it);
}

// Returns a copy of the path, so the caller can go on using it after the lock is released, even if
// the cache is removed meanwhile.
std::filesystem::path LocalFileStore::cacheFolder(const std::string& cache) const {
    std::shared_lock lock(mutex_);
    const std::string& name = cache.empty() ? default_ : cache;
    if (name.empty()) throw std::runtime_error("No default cache is set");
    for (const auto& [n, p] : caches_)
        if (n == name) return p;
    throw std::runtime_error("Unknown cache: " + name);
}

LocalFileStore::Paths LocalFileStore::paths(const FileDetails& details, const std::string& cache) const {
    // Category and name are encoded separately, so a slash in either becomes %2F and cannot add a
    // folder level. A name that EncodeStoreName refuses throws here, before the disk is touched.
    return pathsIn(cacheFolder(cache) / EncodeStoreName(details.Category()), EncodeStoreName(details.Name()), details);
}

// Takes the name already encoded, so that ListFiles can pass on the one it found on disk. For
// storeName a%20b the content is a%20b and the metadata .meta-a%20b.
LocalFileStore::Paths LocalFileStore::pathsIn(const std::filesystem::path& folder, const std::string& storeName,
                                              const FileDetails& details) {
    Paths p;
    p.folder = folder;
    p.data = folder / storeName;
    p.meta = folder / (MetaPrefix + storeName);
    p.what = details.Name() + " (category " + details.Category() + ")";
    return p;
}

int64_t LocalFileStore::GetFreeSpace(const std::string& cache) {
    const auto folder = cacheFolder(cache);
    struct statvfs st {};
    if (statvfs(folder.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the free space of " + folder.string());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened before the multiplication so that the product is
    // computed in 64 bits.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

std::string LocalFileStore::PlainFile(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    ReadSettled(p.folder, p.data.filename().string(), [&] {
        struct stat st {};
        // lstat does not follow links, so a symbolic link under the name is refused like a missing
        // file. The result holds for the moment of the check; a later commit or delete can still
        // change what the path names.
        if (::lstat(p.data.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw std::runtime_error("No stored file " + p.what);
    });
    return p.data.string();
}

void LocalFileStore::DeleteFile(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    if (!pathExists(p.folder)) throw std::runtime_error("File not found: " + p.what);
    // With commits of the folder serialised, a file and its metadata go together and an older
    // interrupted commit cannot bring the file back at recovery. The content goes first: a delete
    // interrupted between the two leaves metadata without content, which readers take for absent
    // and recovery removes (never content that has lost its format).
    ChangeSettled(p.folder, p.data.filename().string(), [&] {
        const bool data = ::unlink(p.data.c_str()) == 0;
        // Content that is already missing is no error yet, as metadata may be left to remove. Any
        // other failure stops before the metadata is touched, so the content keeps it.
        if (!data && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "Cannot delete " + p.what);
        const bool meta = ::unlink(p.meta.c_str()) == 0;
        if (!meta && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "Cannot delete " + p.what);
        // Removing just one of the two counts as success, so this call can also clear metadata
        // left behind without content.
        if (!data && !meta) throw std::runtime_error("File not found: " + p.what);
    });
}

InputStreamPtr LocalFileStore::OpenInput(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    InputStreamPtr input;
    ReadSettled(p.folder, p.data.filename().string(), [&] { input = OpenStoredFile(p.data, p.what); });
    return input;
}

FileStore::StoredInput LocalFileStore::OpenInputWithMetaData(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    const std::string name = p.data.filename().string();
    StoredInput stored;
    // The fallback, run under the folder's lock. Here damaged metadata throws to the caller,
    // whereas the unlocked attempt below only gives up its result.
    const auto read = [&] {
        stored.content = OpenStoredFile(p.data, p.what);
        std::optional<COtxValue> meta = readMetaData(p);
        stored.metaData = meta ? std::move(*meta) : COtxMap();
    };
    // Without a lock the metadata read belongs to the content opened when, afterwards, no commit
    // of the name is half made and the content is still the file opened (a commit replaces the
    // metadata first, then the content, and the open content cannot be reused); else the two are
    // read again under the folder's lock, which waits for a commit in progress.
    bool oneCommit = false;
    ReadSettled(p.folder, name, [&] {
        struct stat opened {};
        // opened receives the identity of the content behind the stream, which
        // stillTheCommitOpened later compares with what the name refers to.
        stored.content = OpenStoredFile(p.data, p.what, &opened);
        std::optional<COtxValue> meta;
        try {
            meta = readMetaData(p);
        } catch (const std::exception&) {
            return;  // replaced while read: read again under the lock
        }
        oneCommit = stillTheCommitOpened(p, opened);
        if (oneCommit) stored.metaData = meta ? std::move(*meta) : COtxMap();
    });
    // Runs after ReadSettled has returned, since that may hold the folder's lock itself. It
    // replaces both content and metadata, so nothing of the failed attempt remains in stored.
    if (!oneCommit) ReadLocked(p.folder, name, read);
    return stored;
}

OutputStreamPtr LocalFileStore::OpenOutput(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    // Creates just the category level, so the cache folder must exist already. EEXIST is the usual
    // case, and also covers another writer creating the folder at the same moment.
    if (::mkdir(p.folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Cannot create the folder for " + p.what);
    auto output = std::make_shared<StoredFileOutputStream>(p.data, p.meta);
    std::lock_guard lock(outputsMutex_);
    // Each open sweeps the entries of all paths whose streams are gone and drops paths left empty;
    // otherwise the map would grow with every file ever written.
    for (auto it = openOutputs_.begin(); it != openOutputs_.end();) {
        std::erase_if(it->second, [](const OpenOutputEntry& entry) { return entry.output.expired(); });
        it = it->second.empty() ? openOutputs_.erase(it) : std::next(it);
    }
    // Appending keeps the list oldest first, which SetMetaData relies on when it walks backwards.
    // The entry holds a weak pointer, so the registration does not keep the stream alive.
    openOutputs_[p.data].push_back({output, std::this_thread::get_id()});
    return output;
}

OutputStreamPtr LocalFileStore::EncodeOutput(OutputStreamPtr output, const std::string& format) {
    const std::string f = StorageFormat(format);
    // Without an encoding the same stream is handed back, so a store that has no factory can still
    // write plain files.
    if (f == Formats::NONE) return output;
    return factory().CreateOutputEncoder(std::move(output), f);
}

InputStreamPtr LocalFileStore::DecodeInput(InputStreamPtr input, const std::string& format) {
    const std::string f = StorageFormat(format);
    if (f == Formats::NONE) return input;
    return factory().CreateInputDecoder(std::move(input), f);
}

std::vector<std::string> LocalFileStore::ListCaches() {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : caches_) names.push_back(entry.first);
    return names;
}

std::vector<FileDetailsEx> LocalFileStore::ListFiles(const std::string& cache, const std::string& category) {
    std::vector<std::pair<std::string, std::filesystem::path>> selected;
    {
        std::shared_lock lock(mutex_);
        // With neither a cache argument nor a default the pattern is empty and matches no cache
        // name, so the listing is empty where cacheFolder would throw.
        const std::string pattern = cache.empty() ? default_ : cache;
        // Copies the matching entries so that the walk over the disk runs without mutex_.
        for (const auto& entry : caches_)
            if (MatchesPattern(pattern, entry.first)) selected.push_back(entry);
    }
    // Carries a file from the unlocked pass to the locked one. Files still marked Changed after
    // the first pass are read again.
    struct Listed {
        FileDetails details;
        Paths p;
        PairRead read = PairRead::Changed;
        std::optional<COtxValue> meta;
    };
    std::vector<FileDetailsEx> files;
    for (const auto& [cacheName, folder] : selected) {
        for (const auto& [categoryName, categoryFolder] : entries(folder, true)) {
            // An empty category is not a wildcard: it matches only the category whose name is
            // empty. A listing of all categories needs *.
            if (!MatchesPattern(category, categoryName)) continue;
            std::vector<Listed> listed;
            ReadSettled(categoryFolder, "", [&, &categoryName = categoryName, &categoryFolder = categoryFolder] {
                for (const auto& [fileName, path] : entries(categoryFolder, false)) {
                    const FileDetails details(fileName, categoryName);
                    listed.push_back({details, pathsIn(categoryFolder, path.filename().string(), details),
                                      PairRead::Changed, std::nullopt});
                    listed.back().read = readPairUnlocked(listed.back().p, listed.back().meta);
                }
            });
            // Outside ReadSettled, which may hold the folder's lock.
            for (Listed& file : listed) {
                if (file.read != PairRead::Changed) continue;
                try {
                    file.read = readPairLocked(file.p, file.meta);
                } catch (const std::exception&) {
                    // Unreadable metadata lists as none; GetMetaData reports it.
                    file.meta.reset();
                    // Damaged metadata does not hide a file: it is listed with an empty map as
                    // long as its content exists.
                    file.read = pathExists(file.p.data) ? PairRead::Stored : PairRead::Absent;
                }
            }
            for (Listed& file : listed)
                if (file.read == PairRead::Stored)  // else deleted since the folder was read
                    files.emplace_back(file.details, cacheName, file.meta ? std::move(*file.meta) : COtxMap());
        }
    }
    return files;
}

COtxValue LocalFileStore::GetMetaData(const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    std::optional<COtxValue> meta;
    PairRead read = PairRead::Changed;
    ReadSettled(p.folder, p.data.filename().string(), [&] { read = readPairUnlocked(p, meta); });
    // Damaged metadata also comes back as Changed from the unlocked read, so it is reported only
    // once the locked read has found it damaged too.
    if (read == PairRead::Changed) read = readPairLocked(p, meta);
    // Metadata without its content is what a delete left, and the file is gone.
    if (read == PairRead::Absent) throw std::runtime_error("File not found: " + p.what);
    // A file that has content but no metadata file yields an empty map, not an error.
    if (meta) return std::move(*meta);
    return COtxMap();
}

std::optional<COtxValue> LocalFileStore::readMetaData(const Paths& p) {
    if (!pathExists(p.meta)) return std::nullopt;
    const std::string text = readText(p.meta, p.what);
    try {
        // Only a parse failure is reported as damage; a failure to open or read the file leaves
        // readText above as it is.
        return OTX::FromJSON(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Damaged metadata of " + p.what + ": " + e.what());
    }
}

LocalFileStore::PairRead LocalFileStore::readPairUnlocked(const Paths& p, std::optional<COtxValue>& meta) {
    // Held open so that its inode is not reused by a later commit while the name is compared.
    const vorm::platform::UniqueFd content(::open(p.data.c_str(), O_PATH | O_CLOEXEC));
    struct stat opened {};
    // O_PATH needs no read permission on the content, and the descriptor still supports fstat. A
    // name that cannot be opened counts as absent.
    if (content.get() < 0 || ::fstat(content.get(), &opened) != 0) return PairRead::Absent;
    try {
        meta = readMetaData(p);
    } catch (const std::exception&) {
        return PairRead::Changed;  // replaced or removed while read, or damaged: read again under the lock
    }
    return stillTheCommitOpened(p, opened) ? PairRead::Stored : PairRead::Changed;
}

bool LocalFileStore::stillTheCommitOpened(const Paths& p, const struct stat& opened) {
    struct stat now {};
    // If inode 12 was opened and a commit has since put inode 15 under the name, the numbers
    // differ and the pair is refused. Inode numbers are unique only within a device, hence the
    // second comparison. A commit that has replaced only the metadata leaves the inode equal;
    // CommitPending catches that one.
    return !CommitPending(p.folder, p.data.filename().string()) && ::stat(p.data.c_str(), &now) == 0 &&
           now.st_ino == opened.st_ino && now.st_dev == opened.st_dev;
}

LocalFileStore::PairRead LocalFileStore::readPairLocked(const Paths& p, std::optional<COtxValue>& meta) {
    PairRead read = PairRead::Absent;
    ReadLocked(p.folder, p.data.filename().string(), [&] {
        // Drops whatever an earlier unlocked attempt left in meta, so an absent file does not
        // return with old metadata.
        meta.reset();
        if (!pathExists(p.data)) return;
        meta = readMetaData(p);
        read = PairRead::Stored;
    });
    return read;
}

void LocalFileStore::SetMetaData(const COtxValue& metaData, const FileDetails& details, const std::string& cache) {
    const Paths p = paths(details, cache);
    if (::mkdir(p.folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "Cannot create the folder for " + p.what);
    std::string text = metaData.ToJSON().String();
    // The strong pointers keep the streams alive once outputsMutex_ is released, so staging runs
    // without it.
    std::vector<std::shared_ptr<StoredFileOutputStream>> candidates;  // in the order they are offered the metadata
    {
        std::lock_guard lock(outputsMutex_);
        const auto it = openOutputs_.find(p.data);
        if (it != openOutputs_.end()) {
            const std::thread::id self = std::this_thread::get_id();
            // Two passes, each newest first: the caller's own outputs, then those of other
            // threads. With A and C opened by this thread and B by another, in the order A, B, C,
            // the offers go to C, A, B.
            for (const bool own : {true, false})
                for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry)
                    if ((entry->opener == self) == own)
                        if (auto output = entry->output.lock()) candidates.push_back(std::move(output));
        }
    }
    for (const auto& output : candidates)
        if (output->stageMetaData(text)) return;  // false once that output is closed or aborted
    // No open output took the text, so it replaces the metadata file at once and leaves the
    // content alone. The content is not required to exist; until it does, readers treat the file
    // as absent.
    WriteFileAtomically(p.meta, text);
}

int64_t LocalFileStore::Copy(std::istream& input, std::ostream& output, size_t bufferSize) {
    return CopyStream(input, output, bufferSize);
}

std::shared_ptr<FileStore> CreateFileStoreObject(std::shared_ptr<StreamFactory> factory,
                                                 std::shared_ptr<IFileStoreCacheFactory> cacheFactory) {
    // Any non-null cache factory is refused outright, so a caller cannot assume that its own
    // caches are in use.
    if (cacheFactory) throw std::invalid_argument("Custom cache factories are not supported");
    return std::make_shared<LocalFileStore>(std::move(factory));
}

}  // namespace Vorm::Fs
