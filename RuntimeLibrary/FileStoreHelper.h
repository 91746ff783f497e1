#pragma once
// How the runtime's controllers reach files of the file store: which file a request names, in
// which format a file is stored and recorded in its metadata, how it is read back, and how a PDX
// package is unpacked.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "outside/Valdex/COtxValue.h"
#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/StreamTypes.h"
#include "outside/VormFileStore/TemporaryFile.h"

namespace Vorm::FsHelper {

using StorePtr = std::shared_ptr<Vorm::Fs::FileStore>;

// File types stored without added encryption: "DDP".
extern const std::set<std::string> PlainTypes;

// True only when the cache's listing, read now, lacks the file: a failure to open it then means
// that no such file is stored. A listing that fails counts as one that holds the file.
bool IsMissing(Vorm::Fs::FileStore& store, const Vorm::Fs::FileDetails& details, const std::string& cache);

// The file that parameters name: "fileName" (required), "fileType" (default ""); cache receives
// "fileCache" (default ""). All three must be strings.
std::shared_ptr<Vorm::Fs::FileDetails> GetFileDetails(const COtxValue& parameters, std::string& cache);

// The stored file decoded with the format recorded in its metadata.
Vorm::Fs::InputStreamPtr GetInputStream(const StorePtr& store, const Vorm::Fs::FileDetails& details,
                                        const std::string& cache);

// The stored file's content parsed as JSON.
COtxValue GetJSONData(const StorePtr& store, const Vorm::Fs::FileDetails& details, const std::string& cache);

// A new content for the file, encoded with format. Complete once closed (Vorm::Fs::CloseStream)
// or released; Vorm::Fs::AbortStream drops it and leaves the old file.
Vorm::Fs::OutputStreamPtr GetOutputStream(const StorePtr& store, const Vorm::Fs::FileDetails& details,
                                          const std::string& cache, const std::string& format);

// Records {format key: format, "userMetaData": userMetaData} as the file's metadata.
void SetMetaData(const StorePtr& store, const Vorm::Fs::FileDetails& details, const std::string& cache,
                 const std::string& format, const COtxValue& userMetaData);

// NONE when currentFormat is encrypted already (contains DEFAULTENC's text) or type is plain;
// DEFAULTENC otherwise.
std::string GetStorageFormat(const std::string& type, const std::string& currentFormat);

// The format descriptor recorded for a file that the caller names fileFormat and that is stored
// in storageFormat (GetStorageFormat's), so that the file reads back as it was given:
// storageFormat, with fileFormat after ":" as the caller's label. Over NONE: fileFormat itself
// when the store reads it as the bytes stored ("", "NONE", "NONE:x") or it says the bytes are
// encrypted already ("DEFAULT", "DEFAULT:x"; they read back decrypted); else "NONE:" + fileFormat,
// a label only. Any other fileFormat that mentions DEFAULTENC's text would be read back as
// something else: it throws std::invalid_argument naming it.
std::string GetFormatDescriptor(const std::string& storageFormat, const std::string& fileFormat);

// Stores source as the file in format with empty user metadata: metadata first, then the
// content, which is committed at the end; on a failure the old content stays. An entry of a DDP
// container is stored with the container's name in its metadata as well (ContainerKey).
void StoreFile(const StorePtr& store, const Vorm::Fs::FileDetails& details, const std::string& cache,
               const std::string& format, std::istream& source, const std::string& container = "");

// The metadata member that names the DDP container of a stored entry.
extern const std::string ContainerKey;
// The DDP container whose entry the stored file with this metadata is, or "" for a file stored
// on its own.
std::string ContainerOf(const COtxValue& metaData);

// A member of an unpacked PDX package: a slice of a private temporary file (gone with its last
// reference, also when the process dies). Each stream opened reads it from its start.
struct PackedFile {
    Vorm::Fs::TemporaryFilePtr file;
    off_t offset = 0;
    off_t length = 0;
    Vorm::Fs::InputStreamPtr Open() const;
};

// A PDX package as one reader unpacked it: its ODX-F file and its other members.
struct PdxContent {
    // The ODX-F file (extension "ODX-F" or "ODXF", any case; the last in path order) in memory,
    // or empty, and its path.
    Vorm::Fs::InputStreamPtr odxf;
    std::string odxfPath;
    // Every other member by its whole path in the package (the first of members of one path).
    std::map<std::string, PackedFile> files;
    // How many members have each path that more than one member has.
    std::map<std::string, int> repeated;
};

// Unpacks the PDX package read from pdx; stores nothing. Throws when the package cannot be
// decoded, listed or unpacked whole.
PdxContent GetPdxContent(const StorePtr& store, const Vorm::Fs::InputStreamPtr& pdx);

// Every field of the comma-separated text, empty ones included.
std::set<std::string> SplitToSet(const std::string& text);

}  // namespace Vorm::FsHelper
