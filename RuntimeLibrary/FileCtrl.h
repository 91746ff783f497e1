#pragma once
// The "File" controller: owns the runtime's file store and its caches, answers the page's file
// requests and moves file contents over the extension link ("inline://" transfers).
//
// Uploads ("Load") arrive as a series of requests, one base64 piece each. The bytes go into a
// new content of the file that the store commits only when the piece with "last" arrives;
// "first", a failed piece and the controller's end drop an unfinished upload and leave the
// stored file as it was. An upload keeps the cache and format of its first piece.
#include <cstddef>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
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
    // Most uploads open at once.
    static constexpr std::size_t MaxOpenUploads = 32;
    // Bytes of the stored file per "Progress" of "Save".
    static constexpr std::size_t SavePieceSize = 50000;
    // Bytes a "Load" piece is decoded in at a time: whole 3-byte groups, and more than the
    // buffer of the cipher streams, which take such a write without copying it first.
    static constexpr std::size_t DecodeBlockSize = 96 << 10;

    // Without a store the controller makes its own with the caches "offline" and "external"
    // below "%PROGRAMDATA%/Harlund/Vorm/caches/".
    FileCtrl(const std::shared_ptr<vormextension::CommandInterface>& commands,
             const std::shared_ptr<Vorm::Fs::FileStore>& store);
    ~FileCtrl() override;

    std::list<std::string> SupportedCommands() override;
    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;

    std::shared_ptr<Vorm::Fs::FileStore> GetFileStore();

private:
    // An open upload: the new content and where and how it is stored.
    struct Upload {
        std::mutex lock;  // one piece at a time
        Vorm::Fs::OutputStreamPtr stream;
        std::string cache;
        std::string fileFormat;
        std::string block;      // the decoded bytes of a piece, a block at a time
        bool complete = false;  // its last piece is written: no more pieces
        bool finished = false;  // committed or dropped
    };
    using UploadPtr = std::shared_ptr<Upload>;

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

    // The open upload of details, made when absent; refuses a piece whose cache or format
    // differs from the upload's.
    UploadPtr GetOutputFileStream(const Vorm::Fs::FileDetails& details, const std::string& cache,
                                  const std::string& format, const std::string& fileFormat);
    // Removes the upload from the table when it is still the one there.
    void ForgetUpload(const Vorm::Fs::FileDetails& details, const UploadPtr& upload);
    // Drops the upload's content (it waits for a commit in progress) and removes the upload from
    // the table when it is still the one there.
    void DropUpload(const Vorm::Fs::FileDetails& details, const UploadPtr& upload);
    // Decodes "value" in blocks into the stream; answers "last". After the last piece the upload is
    // complete and takes no more pieces; it stays in the table, its stream open for ProcessData.
    bool AddDataUsingInline(const Vorm::Fs::FileDetails& details, const UploadPtr& upload, const COtxValue& parameters);
    // Completes a complete upload: its content and metadata are committed as one change, and only
    // then does the upload leave the table, so that a file has one open upload stream at a time.
    // Then a unit specification is read in.
    void ProcessData(const UploadPtr& upload, const std::string& fileName, const std::string& fileType,
                     const std::string& location, const std::string& descriptor, const COtxValue& userMetaData);
    void SendInline(std::istream& stream, const COtxValue& id);

    std::mutex lock_;  // guards uploads_ only
    std::map<Vorm::Fs::FileDetails, UploadPtr> uploads_;
    std::weak_ptr<vormextension::CommandInterface> host_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
    std::string cacheRoot_;
};

}  // namespace vorm
