// Every decoder of the stream factory on arbitrary bytes: an error or data, never a crash, and no
// descriptor (temporary file) left open. The first byte picks the format (low four bits) and
// the direction (0x10: through the output decoder).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/Sinks.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "streamfactory/tests/TestKeys.h"

namespace {

// mkdtemp replaces the X characters in place, so this must be a writable array; removeDir then
// sees the final name.
char g_dir[] = "/tmp/kydfuzz.XXXXXX";

void removeDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// The fuzzer calls the entry point many times in one process, and the flag limits the set-up to
// the first. The environment is set before the registry is written and before a decoder can ask
// for keys.
void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    char* dir = mkdtemp(g_dir);
    if (!dir) std::abort();
    std::atexit(removeDir);
    setenv("TMPDIR", dir, 1);
    setenv("TEMP", dir, 1);
    setenv("VORM_REGISTRY", (std::string(dir) + "/registry.reg").c_str(), 1);
    kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
}

// The iterator's own descriptor is counted too, but equally in both calls, so comparing two
// results still works.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    using namespace Vorm::Fs;
    static const std::string formats[] = {Formats::NONE,    Formats::GZIP, Formats::AESENC, Formats::DEFAULTENC,
                                          Formats::IDEAENC, Formats::DDP,  Formats::PKZIP,  Formats::PDX,
                                          "ENC:ZIP",        "xENC:ZIPx"};
    // An empty input has no selector byte to read.
    if (size == 0) return 0;
    // Ten formats share sixteen values, so 10 to 15 wrap onto 0 to 5: 0x0C gives index 2, AESENC.
    const std::string& format = formats[(data[0] & 0x0F) % (sizeof formats / sizeof formats[0])];
    const bool viaOutput = (data[0] & 0x10) != 0;
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    auto factory = StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
    const size_t before = openDescriptors();
    try {
        // The packed formats have no output decoder, so they go through the input decoder whatever
        // the direction bit says.
        if (viaOutput && format != Formats::PKZIP && format != Formats::PDX &&
            format.find("ENC:ZIP") == std::string::npos) {
            auto sink = std::make_shared<std::ostringstream>();
            auto out = factory->CreateOutputDecoder(sink, format);
            out->write(payload.data(), static_cast<std::streamsize>(payload.size()));
            CloseStream(*out);
        } else {
            auto in = factory->CreateInputDecoder(std::make_shared<std::istringstream>(payload), format);
            std::ostringstream all;
            all << in->rdbuf();
        }
    } catch (const std::exception&) {
    }
    // The streams were local to the try block, so they are already released here, after an error
    // as well.
    factory.reset();
    if (openDescriptors() != before) std::abort();  // a temporary file left open
    return 0;
}
