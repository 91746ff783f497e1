#include "KydExtension/TransferManager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "KydExtension/VolumeTree.h"
#include "platform/Skarn/CLog.h"
#include "platform/Skarn/LogValue.h"
#include "platform/VormFileStore/StreamFactoryBuilder.h"
#include "platform/VormFileStore/ZipContent.h"
#include "streamfactory/KydStreamFactory.h"
#include "util/Paths.h"

namespace kyd {

const char* const ExternalCacheName = "caches/external";

std::string ExternalCacheFolder() {
    return VormUtil::expandEnv(std::string("%PROGRAMDATA%/Harlund/Vorm/") + ExternalCacheName);
}

namespace {

namespace fs = Vorm::Fs;

const char* const FlashwareCategory = "FILE";

// A private folder for the decoding through files, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent) {
        std::string pattern = parent + "/.transfer-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder in " + parent);
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::uint64_t streamSize(std::istream& input) {
    input.seekg(0, std::ios::end);
    const std::streamoff end = input.tellg();
    input.seekg(0, std::ios::beg);
    if (end < 0 || !input) throw std::runtime_error("cannot read the stored file's size");
    return static_cast<std::uint64_t>(end);
}

}  // namespace

CTransferManager::CTransferManager(IFlaskor* device, const K8EntryPoints& entries, std::uint64_t inMemoryLimit)
    : device_(device), entries_(entries), inMemoryLimit_(inMemoryLimit) {
    VORM_LOG(Vorm::logTRACE, "CTransferManager::instantiateFileStore") << " instantiateFileStore ";
    try {
        cacheFolder_ = ExternalCacheFolder();
        VORM_LOG(Vorm::logTRACE, "CTransferManager::instantiateFileStore")
            << " version KydStreamFactory : " << fs::KydStreamFactory::GetComponentVersion()
            << " Default stream factory : " << fs::KydStreamFactoryTag << " PersistentCache: " << cacheFolder_;
        auto factory = fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory(fs::KydStreamFactoryTag);
        auto store = fs::CreateFileStoreObject(factory, std::shared_ptr<fs::IFileStoreCacheFactory>());
        VormUtil::createDirectories(cacheFolder_);
        store->AddCache(ExternalCacheName, cacheFolder_);
        store->SetDefaultCache(ExternalCacheName);
        store_ = std::move(store);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::instantiateFileStore") << "Exception : " << e.what() << " - ";
    }
}

bool CTransferManager::performsTransferToUSBDevice(std::string fileName) {
    VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice") << "performsTransferToUSBDevice begin ";
    if (!device_ || !store_) return false;
    const std::string volume = device_->getVolumePath();
    VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice")
        << "performsTransferToUSBDevice sVolPath :" << Vorm::logValue(volume) << "-";
    if (volume.empty()) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice") << "no prepared volume";
        return false;
    }
    try {
        const fs::FileDetails source(fileName, FlashwareCategory);
        fs::InputStreamPtr decoded;
        {
            const fs::InputStreamPtr input = store_->OpenInput(source, ExternalCacheName);
            const std::uint64_t size = streamSize(*input);
            VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice")
                << "Decode inputStreamSize : " << size << " -";
            decoded = size <= inMemoryLimit_ ? decodeInMemory(*input, size) : decodeThroughFiles(source);
        }
        const auto entries = fs::ZipContent::GetFileStreams(*decoded);
        VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice") << "zipStreams  : " << entries.size();
        if (entries.empty()) {
            VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice") << "Empty zip file ";
            return false;
        }
        // Nothing is written unless every entry stays inside the volume.
        for (const auto& entry : entries) {
            const std::string path = EntryPath(entry.first);
            if (IsSafeEntryName(path)) continue;
            VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice")
                << "entry outside the volume refused: " << Vorm::logValue(path);
            return false;
        }
        return WriteVolumeTree(volume, entries);
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice")
            << "Exception  : " << e.what() << " - ";
        return false;
    }
}

fs::InputStreamPtr CTransferManager::decodeInMemory(std::istream& input, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(size);
    input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(input.gcount()) != size) throw std::runtime_error("short read of the stored file");
    std::uint8_t* out = nullptr;
    int outLength = 0;
    const int result =
        entries_.decrypt_DecompressStream(nullptr, nullptr, buffer.data(), static_cast<int>(size), &out, &outLength);
    std::unique_ptr<std::uint8_t[]> owned(out);
    if (result != K8_SUCCESS || !out || outLength < 0)
        throw std::runtime_error("the flashware cannot be deciphered (" + std::to_string(result) + ")");
    return std::make_shared<std::istringstream>(
        std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(outLength)),
        std::ios::in | std::ios::binary);
}

fs::InputStreamPtr CTransferManager::decodeThroughFiles(const fs::FileDetails& source) {
    const std::string ciphered = store_->PlainFile(source, ExternalCacheName);
    ScratchFolder scratch(cacheFolder_);
    const std::string target = (scratch.path() / "decoded.zip").string();
    VORM_LOG(Vorm::logTRACE, "CTransferManager::DecodeByFile")
        << "DecodeByFile  call decompressDecipherFileEx : " << ciphered;
    const int result = entries_.decompressDecipherFileEx(ciphered.c_str(), target.c_str());
    if (result != K8_SUCCESS)
        throw std::runtime_error("the flashware cannot be deciphered (" + std::to_string(result) + ")");
    // The open stream keeps the decoded file readable after its folder is removed.
    auto decoded = std::make_shared<std::ifstream>(target, std::ios::binary);
    if (!*decoded) throw std::runtime_error("cannot open the deciphered flashware");
    return decoded;
}

}  // namespace kyd
