#include "streamfactory/KydCipherKeys.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/registry/Registry.h"

namespace Vorm::Fs {
namespace {

std::vector<uint8_t> loadValue(const char* name, size_t length) {
    std::vector<uint8_t> bytes;
    try {
        bytes = vorm::registry::getBinary(KydCipherKeys::RegistryKey, name);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Cipher key configuration missing: ") + e.what());
    }
    if (bytes.size() != length)
        throw std::runtime_error(std::string("Cipher key configuration invalid: value ") + name + " of key " +
                                 KydCipherKeys::RegistryKey + " must hold " + std::to_string(length) +
                                 " bytes, it holds " + std::to_string(bytes.size()));
    return bytes;
}

}  // namespace

KydCipherKeys KydCipherKeys::Load() {
    KydCipherKeys keys;
    keys.aesKey = loadValue(AesKeyName, AesKeyLength);
    keys.aesIv = loadValue(AesIvName, AesIvLength);
    keys.ideaKey = loadValue(IdeaKeyName, IdeaKeyLength);
    keys.ideaIv = loadValue(IdeaIvName, IdeaIvLength);
    return keys;
}

const KydCipherKeys& KydCipherKeys::Get() {
    static std::mutex mutex;
    static std::unique_ptr<const KydCipherKeys> keys;
    std::lock_guard<std::mutex> lock(mutex);
    if (!keys) keys = std::make_unique<const KydCipherKeys>(Load());
    return *keys;
}

}  // namespace Vorm::Fs
