// Entry [3] on arbitrary archives: the input is enciphered with the test key first, so that the
// bytes reach the unzip. The entry answers 0 or 46, never crashes, and leaves the caller's buffer
// holding the input again (deciphered in place).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Quenda/K8EntryPoints.h"
#include "platform/VormFileStore/cipher/IdeaCbc.h"
#include "streamfactory/tests/TestKeys.h"

namespace {

char g_dir[] = "/tmp/quendafuzz.XXXXXX";

void removeDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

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

    uint8_t* out = nullptr;
    int outLength = -1;
    const int result =
        decrypt_DecompressStream(nullptr, nullptr, buffer.data(), static_cast<int>(size), &out, &outLength);
    if (result != 0 && result != 46) abort();
    if (result == 0) {
        if (!out || outLength < 0) abort();
        delete[] out;
    } else if (out || outLength != -1) {
        abort();
    }
    if (size && !std::equal(buffer.begin(), buffer.end(), data)) abort();
    return 0;
}
