/*
 * Unpacks a stored flashware file onto the device's prepared volume. performsTransferToUSBDevice
 * asks the device for the volume path, locks and deciphers the file, lists the archive's entries
 * and checks them all before WriteVolumeTree writes the first one. Refusals and standard
 * exceptions are logged and come back as false.
 */
#include "KydExtension/TransferManager.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "KydExtension/FlashwareDecoding.h"
#include "KydExtension/StoredFileLock.h"
#include "KydExtension/VolumeTree.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/VormFileStore/ZipContent.h"

namespace kyd {

namespace {

namespace fs = Vorm::Fs;

// The category is part of the lock's key, so a transfer waits only for work on a file of this same
// category.
const char* const FlashwareCategory = "FILE";

}  // namespace

CTransferManager::CTransferManager(IFlaskor* device, const K8EntryPoints& entries, std::uint64_t inMemoryLimit)
    : device_(device), entries_(entries), inMemoryLimit_(inMemoryLimit) {
    VORM_LOG(Vorm::logTRACE, "CTransferManager::instantiateFileStore") << " instantiateFileStore ";
    // A store that cannot be opened leaves store_ null, and each later transfer returns false at
    // its first test.
    try {
        cacheFolder_ = ExternalCacheFolder();
        store_ = OpenExternalCache();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::instantiateFileStore") << "Exception : " << e.what() << " - ";
    }
}

bool CTransferManager::performsTransferToUSBDevice(std::string fileName) {
    VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice") << "performsTransferToUSBDevice begin ";
    if (!device_ || !store_) return false;
    // Asked once and kept, so that the write and the check during it speak of the same volume.
    const std::string volume = device_->getVolumePath();
    VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice")
        << "performsTransferToUSBDevice sVolPath :" << Vorm::logValue(volume) << "-";
    if (volume.empty()) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice") << "no prepared volume";
        return false;
    }
    try {
        const fs::FileDetails source(fileName, FlashwareCategory);
        // Held until the method returns, so it covers the writing to the volume as well as the
        // deciphering.
        const StoredFileLock lock(source);  // no transcoding of the same file meanwhile
        const fs::InputStreamPtr decoded =
            DecodeFlashware(entries_, *store_, source, ExternalCacheName, cacheFolder_, inMemoryLimit_,
                                "CTransferManager");
        // The inner archive's files unpack whatever their ratio, within the reader's limits,
        // counted as they unpack; the volume holds what it can (a full one fails the transfer).
        const fs::ZipContent::Limits limits;
        std::vector<std::string> repeated;
        const auto entries = fs::ZipContent::GetFileStreams(*decoded, limits, repeated);
        VORM_LOG(Vorm::logTRACE, "CTransferManager::performsTransferToUSBDevice") << "zipStreams  : " << entries.size();
        // An archive without files counts as a failed transfer, not as an empty success.
        if (entries.empty()) {
            VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice") << "Empty zip file ";
            return false;
        }
        // Nothing is written when two entries name one file, the later one would be lost.
        if (!repeated.empty()) {
            VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice")
                << "two entries named " << Vorm::logValue(repeated.front()) << ": nothing is written";
            return false;
        }
        // Nothing is written unless every entry stays inside the volume.
        for (const auto& entry : entries) {
            // One refused entry fails the whole transfer: if the last of ten is refused, the nine
            // before it are not written either.
            const std::string path = EntryPath(entry.first);
            if (IsSafeEntryName(path)) continue;
            VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice")
                << "entry outside the volume refused: " << Vorm::logValue(path);
            return false;
        }
        // The callback lets the writer ask whether the device still holds the volume. It captures
        // local variables by reference, so it must not be kept beyond this call.
        return WriteVolumeTree(volume, entries, nullptr, [&] { return device_->holdsVolume(volume); });
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logERROR, "CTransferManager::performsTransferToUSBDevice")
            << "Exception  : " << e.what() << " - ";
        return false;
    }
}

}  // namespace kyd
