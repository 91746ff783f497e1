// Entry [3] on arbitrary archives: the input is enciphered with the test key first, so that the
// bytes reach the unzip. The entry answers 0 or 46, never crashes, and leaves the caller's buffer
// holding the input again (deciphered in place). Read through a stored source instead, the same
// bytes give the same result and the same entry.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Quenda/K8EntryPoints.h"
#include "outside/VormFileStore/cipher/IdeaCbc.h"
#include "streamfactory/tests/TestKeys.h"

namespace {

char g_dir[] = "/tmp/quendafuzz.XXXXXX";

void removeDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

struct Bytes {
    std::vector<uint8_t> held;
    static int64_t read(void* context, uint64_t offset, uint8_t* buffer, uint64_t length) {
        const auto& bytes = static_cast<Bytes*>(context)->held;
        if (offset >= bytes.size()) return 0;
        const uint64_t n = std::min<uint64_t>(length, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return static_cast<int64_t>(n);
    }
};

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!mkdtemp(g_dir)) abort();
    atexit(removeDir);
    setenv("VORM_REGISTRY", (std::string(g_dir) + "/registry.reg").c_str(), 1);
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    if (size > (1 << 24)) return 0;
    std::vector<uint8_t> buffer(data, data + size);
    const auto& keys = kydtest::processKeys();
    Vorm::Fs::IdeaCbc seal(keys.ideaKey.data(), keys.ideaIv.data(), Vorm::Fs::CipherDirection::Encrypt);
    const size_t whole = size / 8 * 8;
    seal.blocks(buffer.data(), whole);
    seal.tail(buffer.data() + whole, size - whole);

    Bytes sealed{buffer};
    const K8StoredSource source{size, &sealed, Bytes::read};
    uint8_t* fromSource = nullptr;
    int fromSourceLength = -1;
    const int sourceResult = decrypt_DecompressStream(nullptr, size ? &source : nullptr, nullptr, 0, &fromSource,
                                                      &fromSourceLength);

    uint8_t* out = nullptr;
    int outLength = -1;
    const int result =
        decrypt_DecompressStream(nullptr, nullptr, buffer.data(), static_cast<int>(size), &out, &outLength);
    if (result != 0 && result != 46) abort();
    if (sourceResult != result || fromSourceLength != outLength) abort();
    if (result == 0) {
        if (!out || outLength < 0 || !fromSource) abort();
        if (outLength && std::memcmp(out, fromSource, static_cast<size_t>(outLength)) != 0) abort();
        delete[] out;
        delete[] fromSource;
    } else if (out || outLength != -1 || fromSource) {
        abort();
    }
    if (size && !std::equal(buffer.begin(), buffer.end(), data)) abort();
    return 0;
}
