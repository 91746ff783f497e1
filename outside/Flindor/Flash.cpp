// The flash data of one ODX-F document; the data files lie in the file store (category "FLASH").
#include <iterator>
#include <stdexcept>

#include "outside/Flindor/CFlindor.h"
#include "outside/Flindor/OdxfReader.h"
#include "outside/Skarn/CLog.h"
#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredFormat.h"

// Used like a stream: the text follows with <<. __FILE__ is expanded where the macro is used, so
// the entry names that source file.
#define FLINDOR_LOG(level, function) VORM_LOG_TO(::Vorm::logFLASH, level, ::Vorm::sourceName(__FILE__), function)

namespace OTX {

namespace {

// Holds the document read at creation. Sessions are answered from memory, while data files are
// opened when a block is asked for.
class Flash : public CFlindor {
public:
    Flash(Flindor::OdxfDocument document, std::shared_ptr<Vorm::Fs::FileStore> store)
        : document_(std::move(document)), store_(std::move(store)) {}

    // Builds new lists on each call, so a caller may change the result. A session without blocks
    // gets an empty list.
    COtxValue GetSessions() const override {
        COtxValue sessions = COtxList();
        for (const Flindor::FlashSession& session : document_.sessions) {
            COtxValue blocks = COtxList();
            for (const Flindor::FlashDataBlock& block : session.blocks)
                blocks.List().push_back(COtxString(block.shortName));
            sessions.List().push_back(
                COtxMap({{COtxString("session"), COtxString(session.shortName)}, {COtxString("blocks"), blocks}}));
        }
        return sessions;
    }

    std::vector<uint8_t> ReadDataBlock(const std::string& sessionName, const std::string& blockName) override {
        // The checks run from the document to the store: names, data file, format, then the store
        // itself. A fault in the document is therefore reported even when there is no store.
        const Flindor::FlashDataBlock& block = find(sessionName, blockName);
        if (block.dataFile.empty()) throw std::runtime_error("Data block " + blockName + " has no data file");
        if (block.dataFormat != "BINARY")
            throw std::runtime_error("Data format " + block.dataFormat + " of data block " + blockName +
                                     " is not supported");
        if (!store_) throw std::runtime_error("No file store for data file " + block.dataFile);
        try {
            const Vorm::Fs::FileDetails details(block.dataFile, Vorm::Fs::Categories::FLASH);
            const Vorm::Fs::InputStreamPtr in = Vorm::Fs::OpenStoredInput(*store_, details, Vorm::Fs::Caches::DEFAULT);
            // Stream buffer iterators take the bytes as they are; formatted reading with >> would
            // skip those that look like white space.
            std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
            if (in->bad()) throw std::runtime_error("read error");
            FLINDOR_LOG(Vorm::logINFO, "OTX::CFlindor::ReadDataBlock")
                << sessionName << "/" << blockName << ": " << bytes.size() << " bytes of " << block.dataFile;
            return bytes;
        } catch (const std::exception& e) {
            // Errors of the store do not tell which block was wanted, so file and block are put in
            // front. The checks above stand outside the try and keep their own texts.
            throw std::runtime_error("Data file " + block.dataFile + " of data block " + blockName + ": " + e.what());
        }
    }

private:
    // The reference points into document_, which is const, so it stays valid as long as this
    // object.
    const Flindor::FlashDataBlock& find(const std::string& sessionName, const std::string& blockName) const {
        for (const Flindor::FlashSession& session : document_.sessions) {
            if (session.shortName != sessionName) continue;
            for (const Flindor::FlashDataBlock& block : session.blocks)
                if (block.shortName == blockName) return block;
            throw std::runtime_error("Unknown data block " + blockName + " in flash session " + sessionName);
        }
        throw std::runtime_error("Unknown flash session: " + sessionName);
    }

    const Flindor::OdxfDocument document_;
    // May be null: GetSessions works without it, and ReadDataBlock refuses.
    const std::shared_ptr<Vorm::Fs::FileStore> store_;
};

}  // namespace

// Faults of the document are thrown from here, before an object exists. The store is not touched
// yet.
std::shared_ptr<CFlindor> CreateFlindor(std::istream& odxf, std::shared_ptr<Vorm::Fs::FileStore> fileStore) {
    Flindor::OdxfDocument document = Flindor::readOdxf(odxf);
    FLINDOR_LOG(Vorm::logINFO, "OTX::CreateFlindor") << document.sessions.size() << " flash sessions";
    return std::make_shared<Flash>(std::move(document), std::move(fileStore));
}

}  // namespace OTX
