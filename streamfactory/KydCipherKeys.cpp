/*
 * Reads the four key vectors from the configuration and keeps one constant set for the whole
 * process.
 */
#include "streamfactory/KydCipherKeys.h"

#include <memory>
#include <mutex>

namespace Vorm::Fs {

KydCipherKeys KydCipherKeys::Load() {
    KydCipherKeys keys;
    keys.aesKey = CipherKeyConfig::loadValue(AesKeyName, AesKeyLength);
    keys.aesIv = CipherKeyConfig::loadValue(AesIvName, AesIvLength);
    keys.ideaKey = CipherKeyConfig::loadValue(IdeaKeyName, IdeaKeyLength);
    keys.ideaIv = CipherKeyConfig::loadValue(IdeaIvName, IdeaIvLength);
    return keys;
}

const KydCipherKeys& KydCipherKeys::Get() {
    static std::mutex mutex;
    static std::unique_ptr<const KydCipherKeys> keys;
    std::lock_guard<std::mutex> lock(mutex);
    // Assigned only after Load returns, so a throw leaves the pointer null and the next caller
    // tries again.
    if (!keys) keys = std::make_unique<const KydCipherKeys>(Load());
    return *keys;
}

}  // namespace Vorm::Fs
