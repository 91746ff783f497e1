#pragma once
// The transfer manager: puts the flashware of a stored file onto the device's volume. A stored
// flashware file (category "FILE" in the cache "caches/external") is a ZIP archive enciphered
// with IDEA-CBC; the flashware library deciphers it and unpacks its first entry, itself a ZIP
// archive holding the volume's folder tree, which is written under the volume path, only while the
// device still holds that volume (IFlaskor::holdsVolume): a folder left at its path is the PC's
// own and gets nothing written or removed. Neither the first entry nor the inner archive is held
// to a ratio of its packed size (an erased flash image packs about 1000:1): what bounds them is
// what holds them (memory up to the in-memory limit, the file systems of the scratch folder and
// of the volume) and the inner archive reader's limits (4 GiB in all, 65536 files).
#include <cstdint>
#include <memory>
#include <string>

#include "Flaskor/IFlaskor.h"
#include "KydExtension/ExternalCache.h"
#include "Quenda/K8EntryPoints.h"
#include "outside/VormFileStore/FileStore.h"

namespace kyd {

class ITransferManager {
public:
    // True when the flashware of the stored file `fileName` is on the volume; every failure of
    // the transfer is false, nothing is thrown.
    virtual bool performsTransferToUSBDevice(std::string fileName) = 0;
    virtual ~ITransferManager() = default;
};

class CTransferManager : public ITransferManager {
public:
    // Stored files up to this size are deciphered in memory, larger ones through files.
    static constexpr std::uint64_t InMemoryLimit = 524288000;

    // device is not owned and may be null (every transfer then fails); entries come from the
    // loaded flashware library. Without a usable store every transfer fails.
    CTransferManager(IFlaskor* device, const K8EntryPoints& entries, std::uint64_t inMemoryLimit = InMemoryLimit);

    bool performsTransferToUSBDevice(std::string fileName) override;

private:
    IFlaskor* device_;
    K8EntryPoints entries_;
    std::uint64_t inMemoryLimit_;
    std::string cacheFolder_;
    std::shared_ptr<Vorm::Fs::FileStore> store_;
};

}  // namespace kyd
