// The flashware library's hot paths. Deciphering: DecrypterBuffer and DecrypterFichier on 1 MiB,
// 64 MiB and 600 MiB (above the customer extension's 500 MB switch to files), beside libgcrypt's
// IDEA-CBC over one buffer (the limit). Unpacking a 100 MiB first entry (half text, half random)
// to a file and to a buffer, beside `unzip -p` of the same archive into a file (the peer) and
// zlib's inflate of the same deflate stream (the floor). End to end: entry [1] beside entry [3].
// Everything lives in a temporary folder with its own registry file and random keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <minizip/zip.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Quenda/FirstEntryUnzip.h"
#include "Quenda/K8EntryPoints.h"
#include "Quenda/ModuleCryptage.h"
#include "bench/BenchFolder.h"
#include "bench/BenchMain.h"
#include "outside/VormFileStore/cipher/IdeaCbc.h"
#include "platform/fd/UniqueFd.h"
#include "streamfactory/tests/TestKeys.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MiB = 1 << 20;
// 104857600 bytes unpacked.
constexpr size_t EntrySize = 100 * MiB;

// Creates the folder and registry once. Callers that need the keys must come through here before
// they construct a ModuleCryptage; the variable is set before the registry is written.
const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path made = vormbench::MakeBenchFolder("quendabench");
        setenv("VORM_REGISTRY", (made / "registry.reg").c_str(), 1);
        kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
        return made;
    }();
    return dir;
}

// A fixed seed gives the same bytes on each run. Only whole groups of 8 are drawn, so a remainder
// stays zero: n = 20 gives 16 random bytes and 4 zeros.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

std::string textBytes(size_t n) {
    std::mt19937 rng(2);
    std::string s;
    // A line is at most 39 characters, so the spare 100 cover the last one running past n, and the
    // string does not reallocate. The resize below may cut that line in the middle.
    s.reserve(n + 100);
    while (s.size() < n)
        s += "<BLOCK ADDR=\"" + std::to_string(rng() % 100000) + "\">" + std::to_string(rng()) + "</BLOCK>\n";
    s.resize(n);
    return s;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one check covers both. A
    // short input file would make the figures meaningless, hence the abort.
    if (!out.flush()) std::abort();
}

// Returns an empty string if the file cannot be opened.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Enciphers in place as the stored files are.
void seal(std::string& bytes) {
    // The same keys folder() puts in the registry, so that the library can decipher what is sealed
    // here.
    const auto& keys = kydtest::processKeys();
    Vorm::Fs::IdeaCbc cipher(keys.ideaKey.data(), keys.ideaIv.data(), Vorm::Fs::CipherDirection::Encrypt);
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    // IDEA works on blocks of 8 bytes. With 21 bytes, 16 go through blocks() and 5 through tail();
    // a multiple of 8 leaves tail() with 0. The tail comes last because the chaining runs on from
    // the blocks.
    const size_t whole = bytes.size() / 8 * 8;
    cipher.blocks(p, whole);
    cipher.tail(p + whole, bytes.size() - whole);
}

// A stored (enciphered) file of n bytes, made once per size.
const fs::path& cipheredFile(size_t n) {
    static std::map<size_t, fs::path> files;
    // A size asked for the first time yields an empty path, which marks the file as not made yet.
    // Map nodes do not move, so the returned reference stays valid when other sizes are added.
    auto& path = files[n];
    if (path.empty()) {
        path = folder() / ("ciphered-" + std::to_string(n));
        std::string bytes = randomBytes(n, 3);
        seal(bytes);
        writeFile(path, bytes);
    }
    return path;
}

// The archive with the 100 MiB first entry: plain, stored (enciphered), and its deflate stream.
struct Archive {
    fs::path plain;
    fs::path stored;
    // The plain archive in memory, the input for UnzipToBuffer.
    std::string zip;
    // Raw deflate data without the zip headers, the input for ZlibInflate.
    std::string deflated;
};

const Archive& archive() {
    static const Archive a = [] {
        Archive a;
        a.plain = folder() / "flash.zip";
        // Text packs well and random bytes hardly at all, so unpacking meets both kinds of data in
        // one entry.
        const std::string entry = textBytes(EntrySize / 2) + randomBytes(EntrySize / 2, 4);
        zipFile zf = zipOpen64(a.plain.c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info{};
        if (!zf ||
            zipOpenNewFileInZip64(zf, "flash.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) != ZIP_OK ||
            zipWriteInFileInZip(zf, entry.data(), static_cast<unsigned>(entry.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK || zipClose(zf, nullptr) != ZIP_OK)
            std::abort();
        a.zip = readFile(a.plain);
        // Local header: 30 bytes, the name, the extra field, then the deflate stream.
        auto u16 = [&](size_t at) {
            return static_cast<uint8_t>(a.zip[at]) | static_cast<uint8_t>(a.zip[at + 1]) << 8;
        };
        // The little-endian lengths of name and extra field sit at offsets 26 and 28. "flash.bin"
        // has 9 characters, so the stream starts at 39 plus the extra field.
        const size_t start = 30 + u16(26) + u16(28);
        // Searching from the end finds the record of the only entry, not a chance match inside the
        // packed data. The explicit length 4 states the signature's size.
        const size_t central = a.zip.rfind(std::string("PK\x01\x02", 4));
        a.deflated = a.zip.substr(start, central - start);
        // Seals a copy, since a.zip must stay plain for UnzipToBuffer.
        std::string stored = a.zip;
        seal(stored);
        a.stored = folder() / "flash.stored";
        writeFile(a.stored, stored);
        return a;
    }();
    return a;
}

void DecrypterBuffer(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0)) * MiB;
    // The buffer is not restored between passes: each pass deciphers what the last one left, and
    // no copying is timed. Only the return code is checked, not the text.
    std::string bytes = randomBytes(n, 5);
    folder();  // the registry with the keys
    quenda::ModuleCryptage module;
    for (auto _ : state) {
        if (module.DecrypterBuffer(reinterpret_cast<uint8_t*>(bytes.data()), n) != 0) state.SkipWithError("failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void DecrypterFichier(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0)) * MiB;
    // Goes through folder() when it makes the file, so the registry exists before the module below
    // is constructed.
    const fs::path& in = cipheredFile(n);
    const fs::path out = folder() / "plain";
    quenda::ModuleCryptage module;
    for (auto _ : state) {
        if (module.DecrypterFichier(in.c_str(), out.c_str()) != 0) state.SkipWithError("failed");
    }
    fs::remove(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void LibgcryptIdeaCbc(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0)) * MiB;
    std::string bytes = randomBytes(n, 5);
    const auto& keys = kydtest::processKeys();
    // libgcrypt wants this call before any other; it initialises the library.
    gcry_check_version(nullptr);
    gcry_cipher_hd_t h = nullptr;
    gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(h, keys.ideaKey.data(), keys.ideaKey.size());
    for (auto _ : state) {
        // CBC deciphering moves the chaining value on, so each pass sets the IV again. The key
        // schedule stays valid and is set once, outside the loop.
        gcry_cipher_setiv(h, keys.ideaIv.data(), keys.ideaIv.size());
        // A null input with length 0 means deciphering in place.
        gcry_cipher_decrypt(h, bytes.data(), n, nullptr, 0);
    }
    gcry_cipher_close(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void UnzipToFile(benchmark::State& state) {
    const Archive& a = archive();
    const fs::path target = folder() / "entry";
    // Opened once for all passes and closed when the function returns, so opening the archive is
    // not timed.
    const vorm::platform::UniqueFd plain(::open(a.plain.c_str(), O_RDONLY | O_CLOEXEC));
    for (auto _ : state) {
        if (quenda::unzipFirstEntryToFile(plain.get(), target.c_str()) != 0) state.SkipWithError("failed");
    }
    fs::remove(target);
    // Rates of the unpacking benchmarks count the 100 MiB that come out, not the smaller archive,
    // which makes them comparable with each other.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

void UnzipToBuffer(benchmark::State& state) {
    const Archive& a = archive();
    // The function takes a pointer to writable bytes, so it gets a copy and the shared archive
    // stays as it was.
    std::string zip = a.zip;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        int length = 0;
        if (quenda::unzipFirstEntryToBuffer(reinterpret_cast<uint8_t*>(zip.data()), zip.size(), &out, &length) != 0)
            state.SkipWithError("failed");
        // The result belongs to the caller and is released with delete[]; allocating and freeing
        // are part of the time.
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

void UnzipCommand(benchmark::State& state) {
    const Archive& a = archive();
    // The shell opens the target file, and its start and that of unzip count in each pass. Quotes
    // keep a path with spaces in one piece.
    const std::string command = "unzip -p '" + a.plain.string() + "' > '" + (folder() / "unzipped").string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    fs::remove(folder() / "unzipped");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

void ZlibInflate(benchmark::State& state) {
    const Archive& a = archive();
    std::vector<uint8_t> out(EntrySize);
    for (auto _ : state) {
        z_stream z{};
        // Negative window bits select raw deflate, the form inside a zip entry, with no zlib
        // header or checksum.
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a.deflated.data()));
        z.avail_in = static_cast<uInt>(a.deflated.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // One call with Z_FINISH is enough because the output holds the whole entry. Anything but
        // a finished stream of exactly 104857600 bytes is an error.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != EntrySize) state.SkipWithError("inflate failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

// Deciphers and unpacks in one call, file to file, from the sealed archive; EntryStream does the
// same between buffers.
void EntryFile(benchmark::State& state) {
    const Archive& a = archive();
    const fs::path target = folder() / "entry";
    for (auto _ : state) {
        if (decompressDecipherFileEx(a.stored.c_str(), target.c_str()) != 0) state.SkipWithError("failed");
    }
    fs::remove(target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

void EntryStream(benchmark::State& state) {
    const Archive& a = archive();
    const std::string stored = readFile(a.stored);
    std::string buffer;
    for (auto _ : state) {
        state.PauseTiming();
        // Without a new copy the second pass would decipher bytes that are already plain. The copy
        // is made while the timer is paused.
        buffer = stored;  // the entry deciphers in place
        state.ResumeTiming();
        uint8_t* out = nullptr;
        int length = 0;
        if (decrypt_DecompressStream(nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer.data()),
                                     static_cast<int>(buffer.size()), &out, &length) != 0)
            state.SkipWithError("failed");
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EntrySize));
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Arguments are sizes in MiB. Wall time is used because waiting for the disk does not show in
    // CPU time.
    b->Arg(1)->Arg(64)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(DecrypterBuffer)->Apply(Sizes);
BENCHMARK(DecrypterFichier)->Apply(Sizes);
BENCHMARK(LibgcryptIdeaCbc)->Apply(Sizes);
BENCHMARK(UnzipToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnzipToBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
// The work happens in a child process, which this process's CPU time would miss.
BENCHMARK(UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EntryFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EntryStream)->Unit(benchmark::kMillisecond)->UseRealTime();
VORM_BENCHMARK_MAIN();
