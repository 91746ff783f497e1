/*
 * Serves file commands over a file store: content comes in and goes out as base64 pieces, and
 * caches and stored files are managed by name. A piece takes its place in line when it is read
 * from the link; its worker waits for that turn, finds or starts the upload, decodes into the
 * store's stream and, with the last piece, commits content and metadata together. A failed piece
 * aborts the stream and leaves a record that refuses later pieces. Where an upload's lock and the
 * table lock are both held, the upload's is taken first; keep that order, or two calls can block
 * each other.
 */
#include "RuntimeLibrary/FileCtrl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/UnitCtrl.h"
#include "extension/ExtensionVersion.h"
#include "extension/ReadTicket.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/FileStoreVersion.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/KydStreamFactory.h"
#include "util/Base64.h"
#include "util/Paths.h"
#include "util/Strings.h"

namespace vorm {
namespace {

namespace fs = Vorm::Fs;

// The one URL protocol of transfers, as the scheme VormUtil::parseUrl gives.
const std::string InlineScheme = "inline://";

// A completed upload of this file type is also read back and handed to the unit object, see
// ProcessData.
const std::string UnitSpecCategory = "UNITSPEC";

// A parameter of type String.
std::string text(const COtxValue& parameters, const char* key) {
    return OTX::GetParameter(parameters, key, OTX::StringType).String();
}
std::string text(const COtxValue& parameters, const char* key, const std::string& fallback) {
    return OTX::GetOptionalParameter(parameters, key, COtxString(fallback), OTX::StringType).String();
}
// A parameter of any type, as its text.
std::string anyText(const COtxValue& parameters, const char* key) {
    return OTX::GetParameter(parameters, key, OTX::EmptyType).ToString().String();
}
std::string anyText(const COtxValue& parameters, const char* key, const std::string& fallback) {
    return OTX::GetOptionalParameter(parameters, key, COtxString(fallback), OTX::EmptyType).ToString().String();
}
// A parameter of any type as its text; nothing when the parameters leave it out.
std::optional<std::string> givenText(const COtxValue& parameters, const char* key) {
    // Lets Load tell a member that was given, whatever its value, from one that was left out;
    // parameters that are not a map count as leaving it out.
    if (parameters.Type() != OTX::MapType || parameters.Map().count(COtxString(key)) == 0) return std::nullopt;
    return anyText(parameters, key);
}
bool flag(const COtxValue& parameters, const char* key) {
    return OTX::GetOptionalParameter(parameters, key, COtxBool(false), OTX::BooleanType).Bool();
}

// A cache name becomes a folder below the cache root: it must be one plain folder name.
void checkCacheName(const std::string& name) {
    bool plain = !name.empty() && name != "." && name != "..";
    // The bytes are taken as unsigned, so those of 0x80 and above, as in UTF-8 names, are not
    // negative and do not count as control characters.
    for (const unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) plain = false;
    if (plain) return;
    std::string shown;  // control characters as \xNN, so that the text stays one readable line
    for (const unsigned char c : name) {
        if (c >= 0x20 && c != 0x7F) {
            shown += static_cast<char>(c);
        } else {
            // Room for the backslash, the x, two hex digits and the terminating zero: byte 0x0A is
            // shown as the four characters \x0A.
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            shown += code;
        }
    }
    throw std::runtime_error("Invalid cache name: " + shown);
}

// The answer to a piece whose bytes could not be stored: the file and why, in the system's
// words where there are some ("No space left on device").
std::string writeFailure(const std::string& fileName, const std::exception& e, int error) {
    std::string reason = e.what();
    // A system_error of the stream library carries only a general text, so the errno saved by the
    // caller gives the reason; if that is 0, what() stays. A system_error of another category
    // brings its own message.
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        if (system->code().category() != std::iostream_category())
            reason = system->code().message();
        else if (error != 0)
            reason = std::strerror(error);  // a stream's failure: the error of the call that failed
    }
    return "error writing file " + fileName + ": " + reason;
}

// A piece whose upload is closed: it was completed, or dropped by another upload's first piece.
// Failing such a piece leaves the upload to whoever holds it.
class UploadNotOpen : public std::runtime_error {
public:
    explicit UploadNotOpen(const std::string& fileName) : std::runtime_error("Upload of " + fileName + " is not open") {}
};

// A piece of an upload that an earlier piece failed: the file keeps what it held before.
class FailedEarlier : public std::runtime_error {
public:
    FailedEarlier(const std::string& fileName, const std::string& failure)
        : std::runtime_error("Upload of " + fileName + " failed at an earlier piece: " + failure) {}
};

}  // namespace

// A "Load" piece's turn among the pieces of its file read from the link: waited for when it is
// made, ended when it goes, on every way out.
class FileCtrl::ReadTurn {
public:
    // A piece whose file cannot be told, or that has no place in the line, gets no turn: it runs
    // without waiting and the destructor has nothing to end.
    ReadTurn(FileCtrl& files, const COtxValue& parameters) : files_(files), file_(PieceFile(parameters)) {
        if (file_) piece_ = files_.AwaitTurn(*file_, parameters);
    }
    ~ReadTurn() {
        if (piece_) files_.EndTurn(*file_, piece_);
    }
    // A copy would end the turn while the original is still at work on its piece.
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;

private:
    FileCtrl& files_;
    std::optional<fs::FileDetails> file_;
    ReadPiecePtr piece_;
};

FileCtrl::FileCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
                   const std::shared_ptr<fs::FileStore>& store)
    : host_(commands), store_(store), cacheRoot_(VormUtil::expandEnv("%PROGRAMDATA%/Harlund/Vorm/caches/")) {
    vormextension::ExtensionVersion::addVersion(fs::GetComponentName(), fs::GetComponentVersion(),
                                                fs::GetComponentDate(), commands);
    vormextension::ExtensionVersion::addVersion(fs::KydStreamFactory::GetComponentName(),
                                                fs::KydStreamFactory::GetComponentVersion(),
                                                fs::KydStreamFactory::GetComponentDate(), commands);
    // A store handed in is used as it is: no cache is added to it, no default is set, and
    // defaultCache_ is not assigned here.
    if (store_) return;
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::FileCtrl") << "Stream factory: " << fs::KydStreamFactoryTag;
    auto factory = fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(fs::KydStreamFactoryTag);
    store_ = fs::CreateFileStoreObject(factory, std::shared_ptr<fs::IFileStoreCacheFactory>());
    store_->AddCache("offline", cacheRoot_ + "offline");
    store_->AddCache("external", cacheRoot_ + "external");
    store_->SetDefaultCache("external");
    defaultCache_ = "external";
}

FileCtrl::~FileCtrl() {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::~FileCtrl");
    // Uploads still open are aborted, so no half-written file is committed. A finished one is left
    // alone, because whoever finished it has already dealt with its stream.
    for (auto& [details, upload] : uploads_) {
        std::lock_guard<std::mutex> guard(upload->lock);
        if (!upload->finished && upload->stream) fs::AbortStream(*upload->stream);
        upload->finished = true;
    }
}

std::list<std::string> FileCtrl::SupportedCommands() {
    static const std::list<std::string> names{
        LoadRequest,        SaveRequest,         DeleteRequest,          ListCachesRequest,
        ListFilesRequest,   GetFreeSpaceRequest, SetDefaultCacheRequest, AddCacheRequest,
        RemoveCacheRequest, GetMetaDataRequest};
    return names;
}

// Only Save needs the id: its content goes out in progress responses that carry it. The names
// compared here must match those of SupportedCommands; any other name ends in the exception.
COtxValue FileCtrl::Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Command") << name;
    if (name == LoadRequest) return Load(parameters);
    if (name == SaveRequest) return Save(id, parameters);
    if (name == DeleteRequest) return Delete(parameters);
    if (name == ListCachesRequest) return ListCaches();
    if (name == ListFilesRequest) return ListFiles(parameters);
    if (name == GetFreeSpaceRequest) return GetFreeSpace(parameters);
    if (name == SetDefaultCacheRequest) return SetDefaultCache(parameters);
    if (name == AddCacheRequest) return AddCache(parameters);
    if (name == RemoveCacheRequest) return RemoveCache(parameters);
    if (name == GetMetaDataRequest) return GetMetaData(parameters);
    throw std::runtime_error("Internal error - no such request: " + name);
}

std::shared_ptr<fs::FileStore> FileCtrl::GetFileStore() { return store_; }

// Must name the file by the same rule as Load ("fileName", else the file part of the URL, with
// type "OTX" by default). Otherwise pieces would queue under one key and be written under another.
std::optional<fs::FileDetails> FileCtrl::PieceFile(const COtxValue& parameters) {
    try {
        std::string fileName = anyText(parameters, "fileName", "");
        if (fileName.empty()) {
            std::string scheme, host, folder;
            if (!VormUtil::parseUrl(anyText(parameters, "URL"), scheme, host, folder, fileName)) return std::nullopt;
        }
        return fs::FileDetails(fileName, anyText(parameters, "fileType", "OTX"));
    } catch (...) {
        return std::nullopt;  // the piece fails on its worker
    }
}

void FileCtrl::RequestRead(const std::string& name, const COtxValue& parameters) {
    if (name != LoadRequest) return;
    const auto file = PieceFile(parameters);
    if (!file) return;
    try {
        auto piece = std::make_shared<ReadPiece>();
        piece->ticket = vormextension::ReadTicket::current();
        // Without a ticket the parameters are the only means by which AwaitTurn can recognise the
        // piece again, so they are kept just in that case.
        if (piece->ticket == 0) piece->parameters = parameters;
        std::lock_guard<std::mutex> guard(readLock_);
        // The number is given under the same lock as the place in the list, so each file's list is
        // in ascending read order; AwaitTurn relies on this when it treats everything in front as
        // earlier.
        piece->number = readNumber_++;
        readPieces_[*file].push_back(std::move(piece));
    } catch (...) {
        // Out of memory: without its place the piece is applied as it comes.
    }
}

FileCtrl::ReadPiecePtr FileCtrl::AwaitTurn(const fs::FileDetails& file, const COtxValue& parameters) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> guard(readLock_);
    const auto found = readPieces_.find(file);
    // No place was taken for this file, so there is nothing to wait for.
    if (found == readPieces_.end()) return nullptr;
    std::list<ReadPiecePtr>& pieces = found->second;
    // The piece of this request, known by its read ticket; served outside a dispatcher's call, the
    // first piece read with these very parameters.
    const std::uint64_t ticket = vormextension::ReadTicket::current();
    // Places already begun are passed over, so two pieces with equal parameters each find a place
    // of their own.
    const auto own = std::find_if(pieces.begin(), pieces.end(), [&](const ReadPiecePtr& p) {
        return !p->begun && (ticket != 0 ? p->ticket == ticket : p->parameters == parameters);
    });
    if (own == pieces.end()) return nullptr;
    const ReadPiecePtr piece = *own;
    // Marks the place as taken: from now on neither another waiter's clean-up nor RequestDropped
    // removes it. As it stays in the list, the list is never empty while this call waits, and the
    // reference to it remains valid.
    piece->begun = true;
    for (;;) {
        // A piece read before this one that has not begun was handed out by the dispatcher before
        // it (in read order) and begins at once, unless it was refused before its command: such
        // a piece, of any file, is forgotten once it has been overtaken for UnservedPieceWait.
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake;
        bool forgot = false;
        for (auto entry = readPieces_.begin(); entry != readPieces_.end();) {
            std::list<ReadPiecePtr>& list = entry->second;
            for (auto p = list.begin(); p != list.end();) {
                if ((*p)->begun || (*p)->number > piece->number) {
                    ++p;
                    continue;
                }
                // The time runs from the first moment a later piece passes this one, not from when
                // it was read. If piece 7 finds piece 5 not begun at second 10, the stamp is 10;
                // piece 8, arriving at second 12, leaves it so, and piece 5 is forgotten at 10
                // plus UnservedPieceWait.
                if (!(*p)->overtaken) (*p)->overtaken = now;
                if (now - *(*p)->overtaken < UnservedPieceWait) {
                    const Clock::time_point due = *(*p)->overtaken + UnservedPieceWait;
                    // The earliest of the due times decides when to look again.
                    if (!wake || due < *wake) wake = due;
                    ++p;
                    continue;
                }
                VORM_LOG_OBJ(Vorm::logWARNING, "FileCtrl::Load")
                    << "A piece of " << entry->first.Name() << " read earlier never began; it is no longer waited for";
                p = list.erase(p);
                forgot = true;
            }
            // Lists that have become empty are removed, except the one this call still refers to.
            entry = list.empty() && &list != &pieces ? readPieces_.erase(entry) : std::next(entry);
        }
        // Other calls may be waiting behind a piece that was just forgotten.
        if (forgot) turnChanged_.notify_all();
        bool waiting = false;
        // Only pieces in front of this one in its own file's list hold it up, begun or not. With
        // pieces 3, 5 and 8 in the list, 8 waits until both 3 and 5 are gone; pieces of other
        // files do not matter.
        for (const ReadPiecePtr& p : pieces) {
            if (p == piece) break;
            waiting = true;
        }
        if (!waiting) return piece;
        // A wake time exists only if some earlier piece has not begun. Otherwise the pieces in
        // front are all at work, and the end of each turn notifies, so no time limit is needed.
        if (wake)
            turnChanged_.wait_until(guard, *wake);
        else
            turnChanged_.wait(guard);
    }
}

void FileCtrl::RequestDropped(const std::string& name, const COtxValue& parameters) {
    if (name != LoadRequest) return;
    const auto file = PieceFile(parameters);
    const std::uint64_t ticket = vormextension::ReadTicket::current();
    // Without a ticket the dropped piece cannot be told from others of its file, so its place is
    // left to the time limit in AwaitTurn.
    if (!file || ticket == 0) return;
    ReadPiecePtr piece;
    {
        std::lock_guard<std::mutex> guard(readLock_);
        const auto found = readPieces_.find(*file);
        if (found == readPieces_.end()) return;
        // A piece that has begun is left alone: its ReadTurn ends the turn.
        for (const ReadPiecePtr& p : found->second)
            if (p->ticket == ticket && !p->begun) piece = p;
    }
    // Called after readLock_ is released, because EndTurn takes that lock itself.
    if (piece) EndTurn(*file, piece);
}

void FileCtrl::EndTurn(const fs::FileDetails& file, const ReadPiecePtr& piece) {
    {
        std::lock_guard<std::mutex> guard(readLock_);
        const auto found = readPieces_.find(file);
        if (found != readPieces_.end()) {
            std::list<ReadPiecePtr>& pieces = found->second;
            // The piece may be gone already, forgotten by a waiter in the meantime; then nothing
            // is removed.
            const auto own = std::find(pieces.begin(), pieces.end(), piece);
            if (own != pieces.end()) pieces.erase(own);
            if (pieces.empty()) readPieces_.erase(found);
        }
    }
    // One condition variable serves the waiters of all files, so all of them are woken and each
    // looks at its own list again.
    turnChanged_.notify_all();
}

COtxValue FileCtrl::AddCache(const COtxValue& parameters) {
    const std::string name = text(parameters, "name");
    // Has to come before the name is appended to the cache root: a name such as "../x" would
    // otherwise lead out of that folder.
    checkCacheName(name);
    store_->AddCache(name, cacheRoot_ + name);
    return COtxString("");
}

COtxValue FileCtrl::RemoveCache(const COtxValue& parameters) {
    store_->RemoveCache(text(parameters, "name"));
    return COtxString("");
}

COtxValue FileCtrl::SetDefaultCache(const COtxValue& parameters) {
    const std::string location = text(parameters, "location", "external");
    std::lock_guard<std::mutex> guard(defaultLock_);  // so that defaultCache_ is the store's
    // The store goes first: if it throws, defaultCache_ still names the old default.
    store_->SetDefaultCache(location);
    defaultCache_ = location;
    return COtxString("");
}

std::string FileCtrl::DefaultCache() {
    std::lock_guard<std::mutex> guard(defaultLock_);
    return defaultCache_;
}

COtxValue FileCtrl::ListCaches() {
    OTX::ValueList names;
    for (const auto& name : store_->ListCaches()) names.push_back(COtxString(name));
    return COtxList(std::move(names));
}

COtxValue FileCtrl::GetFreeSpace(const COtxValue& parameters) {
    return COtxInt(store_->GetFreeSpace(text(parameters, "location", "external")));
}

COtxValue FileCtrl::ListFiles(const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::ListFiles") << parameters;
    const std::string fileType = text(parameters, "fileType", fs::Categories::ANY);
    const std::string location = text(parameters, "location", fs::Caches::ANY);
    OTX::ValueList files;
    for (const fs::FileDetailsEx& file : store_->ListFiles(location, fileType)) {
        // The file's own name and type go in first. Inserting keeps an entry that exists, so a
        // metadata member called "fileName" cannot replace the real name.
        OTX::ValueMap entry{{COtxString("fileName"), COtxString(file.Name())},
                            {COtxString("fileType"), COtxString(file.Category())}};
        if (file.GetMetaData().Type() == OTX::MapType)
            for (const auto& [key, value] : file.GetMetaData().Map()) entry.insert({key, value});
        files.push_back(COtxMap(std::move(entry)));
    }
    return COtxList(std::move(files));
}

COtxValue FileCtrl::GetMetaData(const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::GetMetaData") << parameters;
    const fs::FileDetails details(text(parameters, "fileName"), text(parameters, "fileType"));
    return store_->GetMetaData(details, text(parameters, "location", ""));
}

COtxValue FileCtrl::Delete(const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Delete") << parameters;
    const fs::FileDetails details(anyText(parameters, "fileName"), anyText(parameters, "fileType"));
    store_->DeleteFile(details, anyText(parameters, "location", ""));
    return COtxString("");
}

COtxValue FileCtrl::Load(const COtxValue& parameters) {
    // Declared first and so destroyed last: the next piece of the file gets its turn only when
    // this one has released its locks and, if it was the last, has committed the file.
    const ReadTurn turn(*this, parameters);  // the pieces of the file read before this one are through
    std::string fileName = anyText(parameters, "fileName", "");
    const std::string fileType = anyText(parameters, "fileType", "OTX");
    // Left out of a piece, "location" and "fileFormat" are those of its upload; a new upload
    // takes the defaults.
    const std::optional<std::string> location = givenText(parameters, "location");
    const std::optional<std::string> fileFormat = givenText(parameters, "fileFormat");
    std::string url, scheme, host, folder, file;
    try {
        url = anyText(parameters, "URL");
        if (!VormUtil::parseUrl(url, scheme, host, folder, file))
            throw std::runtime_error("unrecognised UNC format " + url);
    } catch (const std::exception& e) {
        // A piece that names its file by "fileName" fails that file's upload.
        if (!fileName.empty()) {
            // A "last" that cannot be read counts as false here, so that the error reported stays
            // that of the URL.
            bool last = false;
            try {
                last = flag(parameters, "last");
            } catch (const std::exception&) {
            }
            FailUploadOf(fs::FileDetails(fileName, fileType), location.value_or(""), fileFormat.value_or(""), e.what(),
                         last);
        }
        throw;
    }
    const COtxValue userMetaData = OTX::GetOptionalParameter(parameters, "userMetaData", COtxMap(), OTX::EmptyType);
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Load")
        << url << " type: " << fileType << " cache: " << location.value_or("") << " format: " << fileFormat.value_or("")
        << "userMetaData: " << userMetaData;
    if (fileName.empty()) fileName = file;

    const fs::FileDetails details(fileName, fileType);
    bool last = false;
    // Declared before uploadLock, so the mutex outlives the lock on it. Both stand outside the try
    // block because the handlers and ProcessData go on using them.
    UploadPtr upload;
    std::unique_lock<std::mutex> uploadLock;
    std::string format, descriptor;
    try {
        // Refused here, the piece fails its upload like any other failed piece.
        if (scheme != InlineScheme) throw std::runtime_error("unsupported protocol " + scheme);
        last = flag(parameters, "last");
        const bool first = flag(parameters, "first");
        if (first) {
            UploadPtr unfinished;
            {
                // The table lock covers only the lookup. DropUpload may wait long for the upload's
                // lock and then takes the table lock itself, so it must be called without it.
                // Dropping also clears the record of a failed upload, so a first piece can start
                // the file anew.
                std::lock_guard<std::mutex> guard(lock_);
                const auto it = uploads_.find(details);
                if (it != uploads_.end()) unfinished = it->second;
            }
            if (unfinished) DropUpload(details, unfinished);  // waits for a last piece that commits
        }
        const std::string cache = location.value_or(""), givenFormat = fileFormat.value_or("");
        // A file that comes in a single piece never enters the table: it does not count towards
        // MaxOpenUploads, and no other piece can join it.
        upload = first && last ? WholeUpload(cache, givenFormat) : GetOutputFileStream(details, cache, givenFormat);
        // The upload may have been failed or closed by another call while this one waited for the
        // lock, so its state is looked at only from here on.
        uploadLock = std::unique_lock<std::mutex>(upload->lock);
        if (!upload->failure.empty()) throw FailedEarlier(details.Name(), upload->failure);
        // Only members the piece really gives are compared. An upload started with location
        // "offline" accepts a later piece without a location, but one that says "external" fails
        // it.
        if ((location && upload->cache != *location) || (fileFormat && upload->fileFormat != *fileFormat))
            throw std::runtime_error("Upload of " + details.Name() + " was started with location \"" + upload->cache +
                                     "\" and fileFormat \"" + upload->fileFormat + "\"; it is dropped");
        // A fileFormat that the store would not read back fails the upload's first piece.
        format = Vorm::FsHelper::GetStorageFormat(fileType, upload->fileFormat);
        descriptor = Vorm::FsHelper::GetFormatDescriptor(format, upload->fileFormat);
        // The store is called outside the table lock, by the upload's first piece to write.
        // An upload without a cache stays in the default cache it began in, also when the default
        // changes before its last piece.
        if (!upload->stream && !upload->finished) {
            upload->storedIn = upload->cache.empty() ? DefaultCache() : upload->cache;
            upload->stream = Vorm::FsHelper::GetOutputStream(store_, details, upload->storedIn, format);
        }
        AddDataUsingInline(details, upload, parameters);
    } catch (const UploadNotOpen&) {
        throw;  // closed by someone else, whose it is now
    } catch (const FailedEarlier&) {
        if (uploadLock.owns_lock()) uploadLock.unlock();
        // After any other piece the record stays, so the pieces still to come get the same answer.
        if (last) ForgetUpload(details, upload);  // the failed upload ends here
        throw;
    } catch (...) {
        // A failed piece never leaves a part of the file behind, nor lets the rest of its upload
        // store a file without it.
        std::string reason = "Unknown exception";
        // Throwing again inside a nested try only reads the message; the throw at the end of the
        // handler passes on the original exception.
        try {
            throw;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        if (upload) {
            if (!uploadLock.owns_lock()) uploadLock = std::unique_lock<std::mutex>(upload->lock);
            MarkFailed(*upload, reason);
            uploadLock.unlock();
            if (last)
                ForgetUpload(details, upload);
            else
                KeepFailed(details, upload);
        } else {
            // The failure came before an upload was reached, as with a wrong protocol or too many
            // open uploads. It is noted under the file's name, so that later pieces do not start a
            // file that lacks this part.
            FailUploadOf(details, location.value_or(""), fileFormat.value_or(""), reason, last);
        }
        throw;
    }
    if (last) {
        VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Load") << "complete";
        // Stands outside the try block because ProcessData cleans up after its own failures: it
        // aborts the stream and takes the upload out of the table, and no failure record is needed
        // after the last piece.
        ProcessData(uploadLock, upload, fileName, fileType, upload->storedIn, descriptor, userMetaData);
    }
    return COtxString(fileName);
}

// Only makes the object: it is not in the table yet, and Load opens the stream when the first
// piece is about to be written.
FileCtrl::UploadPtr FileCtrl::WholeUpload(const std::string& cache, const std::string& fileFormat) {
    auto upload = std::make_shared<Upload>();
    upload->cache = cache;
    upload->fileFormat = fileFormat;
    return upload;
}

// Gives the upload of the file, not a stream. One that is already in the table is returned even if
// it failed; Load then finds the failure and refuses the piece.
FileCtrl::UploadPtr FileCtrl::GetOutputFileStream(const fs::FileDetails& details, const std::string& cache,
                                                  const std::string& fileFormat) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::GetOutputFileStream") << details.Name();
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = uploads_.find(details);
    if (it != uploads_.end()) return it->second;
    // Counting and entering happen under one hold of the lock, so two new uploads cannot both take
    // the last free place. Failed uploads are not counted here, and pieces of uploads already open
    // are not held back by the limit.
    if (CountUploads(false) >= MaxOpenUploads)
        throw std::runtime_error("Too many open uploads (at most " + std::to_string(MaxOpenUploads) +
                                 "): cannot start " + details.Name());
    UploadPtr upload = WholeUpload(cache, fileFormat);
    uploads_.emplace(details, upload);
    return upload;
}

// The caller holds the upload's lock, unless no other thread can know the upload yet. May be
// called again on a failed upload: the stream is aborted once and the first reason is kept.
void FileCtrl::MarkFailed(Upload& upload, const std::string& reason) {
    if (!upload.finished && upload.stream) fs::AbortStream(*upload.stream);
    upload.stream.reset();
    // Assigning a new string gives the decode buffer's memory back; clear() would keep it for as
    // long as the record lives.
    upload.block = std::string();
    upload.finished = true;
    if (upload.failure.empty()) upload.failure = reason;
    upload.failed = true;
}

// The caller holds the table lock.
std::size_t FileCtrl::CountUploads(bool failed) const {
    return static_cast<std::size_t>(std::count_if(uploads_.begin(), uploads_.end(),
                                                  [&](const auto& entry) { return entry.second->failed == failed; }));
}

// Fails the file's upload if the table has one. Otherwise it enters a new upload that is failed
// from the start, unless this was the last piece, after which no record is needed.
void FileCtrl::FailUploadOf(const fs::FileDetails& details, const std::string& cache, const std::string& fileFormat,
                            const std::string& reason, bool last) {
    UploadPtr upload;
    bool entered = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = uploads_.find(details);
        if (it != uploads_.end()) {
            upload = it->second;
        } else {
            if (last) return;
            upload = WholeUpload(cache, fileFormat);
            MarkFailed(*upload, reason);  // no other thread knows it yet
            uploads_.emplace(details, upload);
            entered = true;
        }
    }
    // An upload found in the table may be in use, so its own lock is needed, and it is taken only
    // after the table lock is released to keep the lock order.
    if (!entered) {
        std::lock_guard<std::mutex> guard(upload->lock);
        MarkFailed(*upload, reason);
    }
    if (last)
        ForgetUpload(details, upload);
    else
        KeepFailed(details, upload);
}

void FileCtrl::KeepFailed(const fs::FileDetails& details, const UploadPtr& upload) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = uploads_.find(details);
    // The entry may have been forgotten or replaced by a new upload meanwhile; one that already
    // has a number keeps its age.
    if (it == uploads_.end() || it->second != upload || upload->keptAs != 0) return;
    // Counting before the assignment makes 1 the first number, so 0 can mean "not kept yet".
    upload->keptAs = ++keptFailed_;
    // The records with the lowest numbers go first: with a limit of 2 and failures kept as 4, 5
    // and 6, number 4 is forgotten.
    while (CountUploads(true) > MaxOpenUploads) {
        // Failed ones not yet kept are left to their own call.
        auto oldest = uploads_.end();
        for (auto entry = uploads_.begin(); entry != uploads_.end(); ++entry)
            if (entry->second->failed && entry->second->keptAs != 0 &&
                (oldest == uploads_.end() || entry->second->keptAs < oldest->second->keptAs))
                oldest = entry;
        if (oldest == uploads_.end()) return;
        VORM_LOG_OBJ(Vorm::logWARNING, "FileCtrl::Load")
            << "Too many failed uploads: the failure of " << oldest->first.Name() << " is forgotten";
        uploads_.erase(oldest);
    }
}

void FileCtrl::ForgetUpload(const fs::FileDetails& details, const UploadPtr& upload) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = uploads_.find(details);
    // The pointer is compared as well as the key, so that a newer upload of the same file is not
    // removed in place of the old one.
    if (it != uploads_.end() && it->second == upload) uploads_.erase(it);
}

void FileCtrl::DropUpload(const fs::FileDetails& details, const UploadPtr& upload) {
    // Waits for a piece at work. If that piece committed the file, finished is already set and
    // nothing is aborted; if not, setting it here refuses pieces that still hold this upload.
    std::lock_guard<std::mutex> guard(upload->lock);
    if (!upload->finished && upload->stream) fs::AbortStream(*upload->stream);
    upload->finished = true;
    ForgetUpload(details, upload);
}

// The caller holds the upload's lock and has opened the stream. Returns true when this was the
// last piece.
bool FileCtrl::AddDataUsingInline(const fs::FileDetails& details, const UploadPtr& upload,
                                  const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::AddDataUsingInline") << details.Name();
    // The text of "value" is read where it lies: a text value is not copied.
    const COtxValue given = OTX::GetParameter(parameters, "value", OTX::EmptyType);
    const COtxValue asText = given.Type() == OTX::StringType ? given : given.ToString();
    // Refers into asText, which therefore has to live until the decoding below is done.
    const std::string& value = asText.String();
    const bool last = flag(parameters, "last");
    // The limit counts base64 characters, not bytes: four characters carry at most three bytes, so
    // 4000 characters give up to 3000 bytes of content.
    if (value.size() > MaxPieceLength)
        throw std::runtime_error("Piece of " + details.Name() + " too large: " + std::to_string(value.size()) +
                                 " base64 characters (at most " + std::to_string(MaxPieceLength) + ")");

    if (upload->finished || upload->complete || !upload->stream) throw UploadNotOpen(details.Name());
    const auto writeFailed = [&](const std::exception& e) {
        // Taken before anything else, because logging may change errno.
        const int error = errno;
        VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Load")
            << "Reason for failure: " << e.what() << " (" << std::strerror(error) << ")";
        return std::runtime_error(writeFailure(details.Name(), e, error));
    };
    // Decoded a block at a time straight into the stream; a refused text fails the piece with
    // the decoder's text, and the caller drops the upload with what was written of it.
    VormUtil::base64DecodeInBlocks(value, DecodeBlockSize, upload->block, [&](std::string_view bytes) {
        // Cleared so that an error left by some earlier call is not reported as the reason for
        // this write.
        errno = 0;
        try {
            upload->stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // A stream that only sets its bad bit is treated like one that throws: the exception
            // made here is caught just below and gets the same message.
            if (upload->stream->bad()) throw std::runtime_error("the stream failed");
        } catch (const std::exception& e) {
            throw writeFailed(e);
        }
    });
    if (!last) return false;

    upload->complete = true;
    upload->block = std::string();
    return true;
}

// Comes with the upload's lock held and releases it itself once the file is committed and out of
// the table.
void FileCtrl::ProcessData(std::unique_lock<std::mutex>& uploadLock, const UploadPtr& upload,
                           const std::string& fileName, const std::string& fileType, const std::string& location,
                           const std::string& descriptor, const COtxValue& userMetaData) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::ProcessData") << fileName << " " << fileType << " " << location;
    const fs::FileDetails details(fileName, fileType);
    if (upload->finished) throw std::runtime_error("Upload of " + details.Name() + " was dropped");
    // Set before the commit, so that a DropUpload waiting for the lock does not abort the stream
    // afterwards.
    upload->finished = true;
    try {
        // Set while the content is open, the metadata is committed with it.
        errno = 0;
        Vorm::FsHelper::SetMetaData(store_, details, location, descriptor, userMetaData);
        fs::CloseStream(*upload->stream);
    } catch (const std::exception& e) {
        // Saved before the abort, which may change errno.
        const int error = errno;
        fs::AbortStream(*upload->stream);
        upload->stream.reset();
        ForgetUpload(details, upload);
        VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Load") << "Reason for failure: " << e.what();
        throw std::runtime_error(writeFailure(details.Name(), e, error));
    }
    upload->stream.reset();
    ForgetUpload(details, upload);
    // The unit object is called without the upload's lock. An exception from here on reaches the
    // caller although the file stays stored.
    uploadLock.unlock();
    if (fileType != UnitSpecCategory) return;
    const auto unit = GetObject<UnitCtrl>(GetHostInterface(host_), UnitObjectName);
    // Reads from the cache the upload was written to, so a change of the default cache since then
    // does not matter.
    const fs::InputStreamPtr stream = Vorm::FsHelper::GetInputStream(store_, details, location);
    unit->UpdateUnitSpec(*stream);
}

COtxValue FileCtrl::Save(const COtxValue& id, const COtxValue& parameters) {
    VORM_LOG_OBJ(Vorm::logTRACE, "FileCtrl::Save") << parameters;
    const std::string fileName = anyText(parameters, "fileName");
    const std::string fileType = anyText(parameters, "fileType");
    const std::string location = anyText(parameters, "location", "");
    const std::string url = anyText(parameters, "URL");
    std::string scheme, host, folder, file;
    // Of the URL only the scheme counts: the file is named by "fileName" and "fileType".
    if (!VormUtil::parseUrl(url, scheme, host, folder, file) || scheme != InlineScheme)
        throw std::runtime_error("Only protocol inline:// is supported");
    const fs::InputStreamPtr stream =
        Vorm::FsHelper::GetInputStream(store_, fs::FileDetails(fileName, fileType), location);
    SendInline(*stream, id);
    return COtxString(fileName);
}

// Each piece is encoded on its own and may end in padding. The loop ends after sending a piece
// without bytes: a file of two and a half pieces gives two full responses, one half and one empty,
// and an empty file gives just the empty one.
void FileCtrl::SendInline(std::istream& stream, const COtxValue& id) {
    const auto commands = GetHostInterface(host_);
    std::vector<char> piece(SavePieceSize);
    std::size_t n = 0;
    do {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        n = static_cast<std::size_t>(stream.gcount());
        // Only the bad bit is an error: the last, shorter read sets the end-of-file and fail bits
        // as a matter of course.
        if (stream.bad()) throw std::runtime_error("error reading the stored file");
        commands->sendResponse(vormextension::Progress, SaveRequest, id,
                               COtxString(VormUtil::base64Encode(piece.data(), n)));
        RequireDelivered(*commands, false);  // no more reading for a page that is gone
    } while (n > 0);
}

}  // namespace vorm
