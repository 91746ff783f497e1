// The four entries and the table that fnK8 hands out. No entry throws; each sets up its own
// ModuleCryptage and keeps nothing after it returns.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "Quenda/ErrorOutput.h"
#include "Quenda/FileIo.h"
#include "Quenda/FirstEntryUnzip.h"
#include "Quenda/FlashHeaderCheck.h"
#include "Quenda/K8EntryPoints.h"
#include "Quenda/ModuleCryptage.h"
#include "Quenda/QuendaMessages.h"
#include "platform/fd/UniqueFd.h"

namespace {

bool fitsPath(const std::string& path) { return path.size() < PATH_MAX; }

}  // namespace

extern "C" {

int decompressDecipherFile(const char* cipheredPath, const char* targetPath) {
    try {
        if (!cipheredPath || !targetPath) return K8_FAILURE;
        quenda::ModuleCryptage module;
        if (!module.ready()) return K8_FAILURE;
        if (!fitsPath(std::string(targetPath) + quenda::AsideSuffix)) return K8_FAILURE;
        // A file of this call's own, gone with it, also when the process is killed: no leftover of
        // an earlier call, nor a concurrent call for the same target, stands in its way.
        vorm::platform::UniqueFd archive;
        if (module.DecrypterFichierAside(cipheredPath, targetPath, archive) != 0) {
            quenda::writeError(quenda::messages::DecipherFailed);
            return K8_FAILURE;
        }
        return quenda::unzipFirstEntryToFile(archive.get(), targetPath);
    } catch (...) {
        return K8_FAILURE;
    }
}

int decompressDecipherFileEx(const char* cipheredPath, const char* targetPath) {
    return decompressDecipherFile(cipheredPath, targetPath);
}

int decompressDecipherCheckedFile(const void*, const void*, const char* cipheredPath, const char* targetPath) {
    try {
        if (!cipheredPath || !fitsPath(cipheredPath)) return K8_FAILURE;
        const auto digits = quenda::referenceDigits(cipheredPath);
        const int result = decompressDecipherFile(cipheredPath, targetPath);
        if (result != K8_SUCCESS) return result;
        return quenda::checkFlashFileHeader(targetPath, digits);
    } catch (...) {
        return K8_FAILURE;
    }
}

int decrypt_DecompressStream(const void* maxOut, const void* storedSource, uint8_t* data, int length, uint8_t** out,
                             int* outLength) {
    try {
        const uint64_t bound = maxOut ? *static_cast<const uint64_t*>(maxOut) : UINT64_MAX;
        if (storedSource) {
            const auto& source = *static_cast<const K8StoredSource*>(storedSource);
            if (data || length != 0 || !source.read || source.size == 0 || !out || !outLength) return K8_FAILURE;
            quenda::ModuleCryptage module;
            if (!module.ready()) return K8_FAILURE;
            return quenda::unzipFirstEntryFromSource(source, module, out, outLength, bound);
        }
        if (!data || length <= 0 || !out || !outLength) return K8_FAILURE;
        quenda::ModuleCryptage module;
        if (!module.ready()) return K8_FAILURE;
        const auto size = static_cast<size_t>(length);
        if (module.DecrypterBuffer(data, size) != 0) return K8_FAILURE;
        return quenda::unzipFirstEntryToBuffer(data, size, out, outLength, bound);
    } catch (...) {
        return K8_FAILURE;
    }
}

K8EntryPoints fnK8(void) {
    return K8EntryPoints{decompressDecipherFile, decompressDecipherFileEx, decompressDecipherCheckedFile,
                         decrypt_DecompressStream};
}

}  // extern "C"
