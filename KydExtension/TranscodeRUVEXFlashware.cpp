/*
 * Re-encodes a stored flashware file through a chain of layers. NativeMethod unpacks the request
 * and calls TranscodeFlashwareFile, which takes its locks, reads the metadata and runs the layers,
 * handing each one's scratch file to the next. Packed layers go through packFlashware before they
 * are enciphered. The constructor only logs a store that cannot be opened, so that failure
 * surfaces with each request instead.
 */
#include "KydExtension/TranscodeRUVEXFlashware.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "KydExtension/ExternalCache.h"
#include "KydExtension/FlashwareDecoding.h"
#include "KydExtension/StoredFileLock.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredFormat.h"

namespace kyd {

namespace {

namespace fs = Vorm::Fs;

const char* const Origin = "TranscodeRUVEXFlashware::";

// Names and categories of stored files are single path components.
void checkComponent(const std::string& text, const char* what) {
    // "a/b" and ".." are refused, while "a..b" passes because it cannot lead to another folder.
    if (text.empty() || text == "." || text == ".." || text.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw std::runtime_error(std::string("Invalid ") + what + ": " + text);
}

// The bytes of input packed as the only entry, called name, of a ZIP archive in file.
fs::InputStreamPtr packFlashware(std::istream& input, const std::string& name, const std::filesystem::path& file) {
    {
        std::ofstream archive(file, std::ios::binary | std::ios::trunc);
        if (!archive) throw std::runtime_error("cannot create the archive " + file.string());
        try {
            // The flag declares the output seekable, which a file stream is.
            Poco::Zip::Compress zip(archive, true);
            Poco::Path entry;
            entry.setFileName(name);  // as it stands: no "~" or separator is read into it
            zip.addFile(input, Poco::DateTime(), entry, Poco::Zip::ZipCommon::CM_DEFLATE,
                        Poco::Zip::ZipCommon::CL_MAXIMUM);
            zip.close();
        } catch (const Poco::Exception& e) {
            // The what() of a Poco exception gives little more than its kind; displayText carries
            // the message too, so it is moved into a standard exception here.
            throw std::runtime_error("cannot write the archive: " + e.displayText());
        }
        archive.close();
        // Tested after close because the last buffered bytes are written only then, and a full
        // disk may show up no earlier.
        if (!archive) throw std::runtime_error("cannot write the archive " + file.string());
    }
    auto packed = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*packed) throw std::runtime_error("cannot read the archive " + file.string());
    return packed;
}

}  // namespace

TranscodeRUVEXFlashware::TranscodeRUVEXFlashware(const K8EntryPoints& entries, std::uint64_t inMemoryLimit)
    : entries_(entries), inMemoryLimit_(inMemoryLimit) {
    try {
        cacheFolder_ = ExternalCacheFolder();
        store_ = OpenExternalCache();
    } catch (const std::exception& e) {
        // The object is still built, with store_ left null; TranscodeFlashwareFile tests for that.
        VORM_LOG(Vorm::logERROR, std::string(Origin) + "TranscodeRUVEXFlashware") << "Exception : " << e.what();
    }
}

COtxValue TranscodeRUVEXFlashware::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    const std::string origin = std::string(Origin) + "NativeMethod";
    try {
        const std::string name = OTX::GetParameter(parameters, "sourceFileName", OTX::StringType).String();
        const std::string category = OTX::GetParameter(parameters, "sourceFileCategory", OTX::StringType).String();
        const std::string targets = OTX::GetParameter(parameters, "targetTranscodeFormat", OTX::StringType).String();
        VORM_LOG(Vorm::logTRACE, origin) << "sourceFileName : " << Vorm::logValue(name) << " -";
        VORM_LOG(Vorm::logTRACE, origin) << "sourceFileCategory : " << Vorm::logValue(category) << " -";
        VORM_LOG(Vorm::logTRACE, origin) << "targetTranscodeFormat : " << Vorm::logValue(targets) << " -";
        TranscodeFlashwareFile(fs::FileDetails(name, category), targets);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, origin) << "  std exception  : " << e.what();
        // Callers see one exception type with the message text, whatever standard exception was
        // thrown below.
        throw std::runtime_error(e.what());
    }
    return COtxMap();
}

void TranscodeRUVEXFlashware::TranscodeFlashwareFile(const fs::FileDetails& file, const std::string& targetFormats) {
    const std::string origin = std::string(Origin) + "TranscodeFlashwareFile";
    // The name is checked before any lock or file is touched; it also becomes the entry name
    // inside a packed archive.
    checkComponent(file.Name(), "file name");
    checkComponent(file.Category(), "file category");
    if (!store_) throw std::runtime_error("The file store of " + cacheFolder_ + " is not available");

    // Keep this order: the object-wide mutex first, then the file's lock. A transfer takes only
    // the file's lock, so the two cannot wait for each other in a circle.
    const std::lock_guard one(transcoding_);
    const StoredFileLock lock(file);
    VORM_LOG(Vorm::logTRACE, origin) << "lock the mutex   -";
    // Swept before this call makes its own scratch folder, so the sweep cannot meet it.
    RemoveStaleScratch(cacheFolder_, ScratchFolderPrefix);  // deciphered data a killed process left
    const COtxValue metaData = store_->GetMetaData(file, ExternalCacheName);  // fails when it is not stored
    const std::vector<std::string> layers = fs::StoredFormat::Layers(targetFormats);
    // Declared before the streams and so destroyed after them: current no longer holds a scratch
    // file open when the folder object goes.
    const ScratchFolder scratch(cacheFolder_);

    // Each layer reads what the one before wrote (the first: the deciphered flashware) and writes
    // a scratch file; the last writes over the stored file, which the store replaces when complete.
    fs::InputStreamPtr current;
    // For "ENC:ZIP|X", layer 0 packs the flashware into archive-0 and writes it enciphered to
    // layer-0; layer 1 reads layer-0, encodes it as X and writes to the stored file.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string& layer = layers[i];
        VORM_LOG(Vorm::logTRACE, origin) << "TranscodeFileWithSingleFormat " << Vorm::logValue(file.Name())
                                         << " targetTranscodeFormat " << Vorm::logValue(layer) << " -";
        const bool packed = fs::StoredFormat::IsPackedFlashware(layer);
        const bool last = i + 1 == layers.size();
        const std::filesystem::path step = scratch.path() / ("layer-" + std::to_string(i));

        fs::OutputStreamPtr target;
        // With a single layer the same stored file is read and written in one pass, which relies
        // on the store keeping the old content until the output is complete.
        if (last) {
            target = store_->OpenOutput(file, ExternalCacheName);
        } else {
            auto plain = std::make_shared<std::ofstream>(step, std::ios::binary | std::ios::trunc);
            if (!*plain) throw std::runtime_error("cannot create " + step.string());
            target = plain;
        }
        // Until the output is closed whole, any failure discards it: the stored file stays.
        fs::OutputStreamPtr output;
        try {
            if (last) store_->SetMetaData(metaData, file, ExternalCacheName);  // committed with the content
            // A packed layer asks only for the IDEA encoding here, since the ZIP part is done by
            // packFlashware below.
            output = store_->EncodeOutput(target, packed ? fs::Formats::IDEAENC : layer);
            fs::InputStreamPtr input =
                current ? current
                        : DecodeFlashware(entries_, *store_, file, ExternalCacheName, cacheFolder_, inMemoryLimit_,
                                          "TranscodeRUVEXFlashware");
            // The old input is read to its end before the assignment lets go of it.
            if (packed) input = packFlashware(*input, file.Name(), scratch.path() / ("archive-" + std::to_string(i)));
            store_->Copy(*input, *output, 8192);
            // Reaching the end of input normally sets the fail bit as well, so only the bad bit
            // tells a real read error.
            if (input->bad()) throw std::runtime_error("read failed on the input stream");
            // Closed inside the try, so a failure while finishing the output also reaches the
            // abort below.
            fs::CloseStream(*output);
        } catch (...) {
            // output is still null when SetMetaData or EncodeOutput threw; then the raw target is
            // aborted.
            fs::AbortStream(output ? *output : *target);
            throw;
        }
        if (!last) {
            // Opened only after the output was closed, since the next layer must see the complete
            // file.
            auto next = std::make_shared<std::ifstream>(step, std::ios::binary);
            if (!*next) throw std::runtime_error("cannot read " + step.string());
            current = next;
        }
    }
    VORM_LOG(Vorm::logTRACE, origin) << " unlock mutex done -";
}

}  // namespace kyd
