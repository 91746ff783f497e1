#pragma once
// The "File" controller: owns the runtime's file store and its caches, answers the page's file
// requests and moves file contents over the extension link ("inline://" transfers).
//
// Uploads ("Load") arrive as a series of requests, one base64 piece each. The bytes go into a
// new content of the file that the store commits only when the piece with "last" arrives;
// "first" and the controller's end drop an unfinished upload and leave the stored file as it was.
// An upload keeps the cache ("location") and format ("fileFormat") of its first piece: a later
// piece may leave them out, and one that names others fails it; one that names no cache stays in
// the default cache of its first piece, whatever "SetDefaultCache" does meanwhile. A fileFormat
// that the store would not read back as given fails the first piece. A failed piece drops the
// upload's content too, but the upload stays, failed: its later pieces fail with the earlier
// failure's reason up to its last, and the file keeps what it held; a piece with "first" starts
// anew.
//
// Pieces of one file read from the link are applied in the order read, also when they reach
// different workers: each waits until the pieces of its file read before it are through. Every
// piece read takes its place; how many there are is bounded by the requests the dispatcher
// holds (its queue, its workers and the request each link is reading). A piece
// that is first and last at once is a whole upload of its own, which no other piece joins or
// drops; a piece that finds its upload closed (taken over by another upload's first piece) fails
// and leaves that upload alone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/CommandInterface.h"
#include "extension/CommandObjectInterface.h"
#include "outside/VormFileStore/FileDetails.h"
#include "outside/VormFileStore/FileStore.h"

namespace vorm {

class FileCtrl : public vormextension::CommandObjectInterface {
public:
    // Longest "value" of one "Load" piece, in base64 characters.
    static constexpr std::size_t MaxPieceLength = 8u << 20;
    // Most uploads open at once; as many failed ones are kept besides (they hold no content).
    static constexpr std::size_t MaxOpenUploads = 32;
    // Bytes of the stored file per "Progress" of "Save".
    static constexpr std::size_t SavePieceSize = 50000;
    // Bytes a "Load" piece is decoded in at a time: whole 3-byte groups, and more than the
    // buffer of the cipher streams, which take such a write without copying it first.
    static constexpr std::size_t DecodeBlockSize = 96 << 10;
    // How long a piece waits for one read before it that has not begun although a piece read
    // after it has (so the dispatcher has handed it out): longer, and it was refused before its
    // command (no "id") and is forgotten.
    static constexpr std::chrono::seconds UnservedPieceWait{10};

    // Without a store the controller makes its own with the caches "offline" and "external"
    // below "%PROGRAMDATA%/Harlund/Vorm/caches/".
    FileCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
             const std::shared_ptr<Vorm::Fs::FileStore>& store);
    ~FileCtrl() override;

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;
    // A "Load" piece read from the link takes its place in its file's read order.
    void RequestRead(const std::string& name, const COtxValue& parameters) override;
    // A piece refused before its Load gives its place up at once.
    void RequestDropped(const std::string& name, const COtxValue& parameters) override;

    std::shared_ptr<Vorm::Fs::FileStore> GetFileStore();

private:
    // An open upload: the new content and where and how it is stored.
    struct Upload {
        std::mutex lock;  // one piece at a time
        Vorm::Fs::OutputStreamPtr stream;
        std::string cache;
        std::string fileFormat;
        std::string storedIn;   // the cache its content and metadata go to: cache, or the default it began in
        std::string block;      // the decoded bytes of a piece, a block at a time
        bool complete = false;  // its last piece is written: no more pieces
        bool finished = false;  // committed, dropped or failed
        std::string failure;    // why a piece failed; its later pieces fail with it
        std::atomic<bool> failed{false};  // failure is set; read under the table lock
        std::uint64_t keptAs = 0;         // when kept failed, in order; under the table lock
    };
    using UploadPtr = std::shared_ptr<Upload>;

    // A "Load" piece read from the link, known by its request's parameters, until it is through.
    struct ReadPiece {
        COtxValue parameters;      // kept only without a read ticket, to know the piece by
        std::uint64_t ticket = 0;  // the request's read ticket
        std::uint64_t number = 0;  // in read order
        bool begun = false;        // its Load has begun
        std::optional<std::chrono::steady_clock::time_point> overtaken;  // when a later piece began first
    };
    using ReadPiecePtr = std::shared_ptr<ReadPiece>;
    class ReadTurn;

    // The file a "Load" piece names; nothing when its parameters name none.
    static std::optional<Vorm::Fs::FileDetails> PieceFile(const COtxValue& parameters);
    // The read piece of file with these parameters, once the pieces of file read before it are
    // through; nothing for a piece that was not read from a link.
    ReadPiecePtr AwaitTurn(const Vorm::Fs::FileDetails& file, const COtxValue& parameters);
    void EndTurn(const Vorm::Fs::FileDetails& file, const ReadPiecePtr& piece);

    COtxValue Load(const COtxValue& parameters);
    COtxValue Save(const COtxValue& id, const COtxValue& parameters);
    COtxValue Delete(const COtxValue& parameters);
    COtxValue ListCaches();
    COtxValue ListFiles(const COtxValue& parameters);
    COtxValue GetFreeSpace(const COtxValue& parameters);
    COtxValue SetDefaultCache(const COtxValue& parameters);
    COtxValue AddCache(const COtxValue& parameters);
    COtxValue RemoveCache(const COtxValue& parameters);
    COtxValue GetMetaData(const COtxValue& parameters);

    // An upload of one piece, first and last: in no table, so no other piece finds it. Its
    // stream, like every upload's, is opened by its first piece to write, under its lock.
    static UploadPtr WholeUpload(const std::string& cache, const std::string& fileFormat);
    // The upload of details in the table, entered when absent. A piece checks that its cache and
    // format are the upload's, and fails when the upload has failed.
    UploadPtr GetOutputFileStream(const Vorm::Fs::FileDetails& details, const std::string& cache,
                                  const std::string& fileFormat);
    // With the upload's lock held: drops its content and keeps reason as its failure.
    static void MarkFailed(Upload& upload, const std::string& reason);
    // A piece of details that failed with reason before it had its upload: the upload in the
    // table fails, or one that has failed is entered unless the piece was the last.
    void FailUploadOf(const Vorm::Fs::FileDetails& details, const std::string& cache, const std::string& fileFormat,
                      const std::string& reason, bool last);
    // An upload of details that has failed stays in the table until its last piece; beyond
    // MaxOpenUploads failed ones, those kept longest are forgotten.
    void KeepFailed(const Vorm::Fs::FileDetails& details, const UploadPtr& upload);
    // With the table lock held: how many uploads in the table have failed, or not.
    std::size_t CountUploads(bool failed) const;
    // Removes the upload from the table when it is still the one there.
    void ForgetUpload(const Vorm::Fs::FileDetails& details, const UploadPtr& upload);
    // Drops the upload's content (it waits for a commit in progress) and removes the upload from
    // the table when it is still the one there.
    void DropUpload(const Vorm::Fs::FileDetails& details, const UploadPtr& upload);
    // With the upload's lock held: decodes "value" in blocks into the stream; answers "last". After
    // the last piece the upload is complete and takes no more pieces; it stays in the table, its
    // stream open for ProcessData. An upload that is closed already fails the piece with
    // UploadNotOpen.
    bool AddDataUsingInline(const Vorm::Fs::FileDetails& details, const UploadPtr& upload, const COtxValue& parameters);
    // With the upload's lock held since its last piece was written (so that no "first" drops it
    // meanwhile): completes it, its content and metadata committed as one change, and only then
    // does the upload leave the table, so that a file has one open upload stream at a time. Then,
    // with the lock released, a unit specification is read in.
    void ProcessData(std::unique_lock<std::mutex>& uploadLock, const UploadPtr& upload, const std::string& fileName,
                     const std::string& fileType, const std::string& location, const std::string& descriptor,
                     const COtxValue& userMetaData);
    void SendInline(std::istream& stream, const COtxValue& id);

    // The default cache by name, as this controller last set it; empty while unknown (a store
    // given to the constructor).
    std::string DefaultCache();

    std::mutex lock_;  // guards uploads_ only
    std::map<Vorm::Fs::FileDetails, UploadPtr> uploads_;
    std::mutex defaultLock_;  // guards defaultCache_ and setting the store's default
    std::string defaultCache_;
    std::uint64_t keptFailed_ = 0;  // failed uploads kept so far
    std::mutex readLock_;  // guards the read pieces
    std::condition_variable turnChanged_;
    std::map<Vorm::Fs::FileDetails, std::list<ReadPiecePtr>> readPieces_;  // per file in read order
    std::uint64_t readNumber_ = 0;
    std::weak_ptr<vormextension::CommandInterface> host_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
    std::string cacheRoot_;
};

}  // namespace vorm
