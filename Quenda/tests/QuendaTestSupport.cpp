/*
 * Gives the tests a way to build sealed input, hand it to libQuenda.so and see everything that
 * comes back. The library is loaded once and reached through the table from its fnK8 function. One
 * set of random keys per process serves both the registry text and seal(), so installKeys() has to
 * run before a call that should open sealed data. The decrypt helpers go through capture(), which
 * collects the result and whatever was written to the two output descriptors. The rest builds ZIP
 * files and images of chosen sizes.
 */
#include "Quenda/tests/QuendaTestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"

namespace quendatest {
namespace {

// IDEA works on 64-bit blocks.
constexpr size_t Block = 8;

// Descriptor fd sent to a file for the life of the object.
class Redirect {
public:
    // The duplicate keeps the original destination open, so it must be taken before dup2 replaces
    // fd.
    Redirect(int fd, const std::filesystem::path& file) : fd_(fd), saved_(::dup(fd)) {
        const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Thrown before dup2, so on failure fd still points where it did; the destructor does not
        // run for a half-built object.
        if (saved_ < 0 || to < 0) throw std::runtime_error("cannot redirect a descriptor");
        ::dup2(to, fd);
        ::close(to);
    }
    ~Redirect() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_;
    int saved_;
};

}  // namespace

const K8EntryPoints& entries() {
    // Set up on the first call only. If the loading throws, the next call tries again. The handle
    // is not closed, so the function pointers stay valid until the process ends.
    static const K8EntryPoints table = [] {
        void* handle = ::dlopen("libQuenda.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load libQuenda.so: ") + ::dlerror());
        auto* fnK8 = reinterpret_cast<K8EntryFunction>(::dlsym(handle, "fnK8"));
        if (!fnK8) throw std::runtime_error("libQuenda.so has no fnK8");
        return fnK8();
    }();
    return table;
}

const Vorm::Fs::KydCipherKeys& keys() {
    // Random for each process but fixed within it, so data sealed early still matches the registry
    // written later.
    static const Vorm::Fs::KydCipherKeys k = kydtest::makeKeys(std::random_device{}());
    return k;
}

void installKeys() { kydtest::writeRegistry(kydtest::registryText(keys())); }

Vorm::Fs::KydCipherKeys otherKeys(uint32_t seed) { return kydtest::makeKeys(seed); }

namespace {

// libgcrypt's IDEA in ECB mode: the block cipher alone.
class IdeaEcb {
public:
    explicit IdeaEcb(const std::vector<uint8_t>& key) {
        // libgcrypt requires this call before its other functions, as it also initialises the
        // library.
        if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt version");
        // The key is set only if the open succeeded, since || stops at the first error.
        if (gcry_cipher_open(&handle_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) ||
            gcry_cipher_setkey(handle_, key.data(), key.size()))
            throw std::runtime_error("libgcrypt IDEA set-up failed");
    }
    ~IdeaEcb() { gcry_cipher_close(handle_); }
    IdeaEcb(const IdeaEcb&) = delete;
    IdeaEcb& operator=(const IdeaEcb&) = delete;

    // Works in place: a null input with length 0 tells libgcrypt to use the output buffer as
    // input. The length must be a multiple of 8.
    void run(std::string& blocks, bool decipher) {
        const gcry_error_t err = decipher ? gcry_cipher_decrypt(handle_, blocks.data(), blocks.size(), nullptr, 0)
                                          : gcry_cipher_encrypt(handle_, blocks.data(), blocks.size(), nullptr, 0);
        if (err) throw std::runtime_error("libgcrypt IDEA failed");
    }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

}  // namespace

std::string ideaBlock(const std::vector<uint8_t>& key, const std::string& block, bool decipher) {
    IdeaEcb idea(key);
    std::string out = block;
    idea.run(out, decipher);
    return out;
}

// Cipher block chaining with an output as long as the input. 20 bytes become two chained blocks
// and a tail of 4. The iv must be 8 bytes, because it is the first value of chain and is
// enciphered as one block.
std::string seal(const std::string& plain, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    IdeaEcb idea(key);
    std::string chain(iv.begin(), iv.end());
    std::string out;
    out.reserve(plain.size());
    size_t at = 0;
    for (; at + Block <= plain.size(); at += Block) {
        // chain holds the previous cipher block, or the iv at first; after run() it is the new
        // cipher block and feeds the next round.
        for (size_t i = 0; i < Block; ++i) chain[i] = static_cast<char>(plain[at + i] ^ chain[i]);
        idea.run(chain, false);
        out += chain;
    }
    // The tail is only XORed with the last cipher block, with no further encipherment. Input under
    // 8 bytes is XORed with the iv.
    for (size_t i = 0; at + i < plain.size(); ++i) out.push_back(static_cast<char>(plain[at + i] ^ chain[i]));
    return out;
}

std::string seal(const std::string& plain) { return seal(plain, keys().ideaKey, keys().ideaIv); }

// The inner scope ends before the files are read, so both descriptors are restored by then, also
// when call throws.
Captured capture(const std::function<int()>& call) {
    vormtest::TempDir dir;
    Captured c;
    {
        Redirect out(STDOUT_FILENO, dir / "out");
        Redirect err(STDERR_FILENO, dir / "err");
        c.result = call();
    }
    c.out = vormtest::readFile(dir / "out");
    c.err = vormtest::readFile(dir / "err");
    return c;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

StreamResult decryptStream(const std::string& stored, const uint64_t* maxEntry) {
    StreamResult r;
    // The call gets a writable copy, and its state afterwards is returned in r.buffer, so a test
    // can see whether the input was changed.
    std::vector<uint8_t> buffer(stored.begin(), stored.end());
    uint8_t* out = nullptr;
    int outLength = 0;
    const Captured c = capture([&] {
        return entries().decrypt_DecompressStream(maxEntry, nullptr, buffer.data(), static_cast<int>(buffer.size()),
                                                  &out, &outLength);
    });
    r.result = c.result;
    r.err = c.err;
    r.out = c.out;
    r.buffer.assign(buffer.begin(), buffer.end());
    // The entry comes back as an array that the caller must free with delete[]. A null out leaves
    // r.entry empty.
    if (out) {
        r.entry.assign(reinterpret_cast<char*>(out), static_cast<size_t>(outLength));
        delete[] out;
    }
    return r;
}

SourceResult decryptSource(const std::string& stored, const uint64_t* maxEntry) {
    struct Reader {
        const std::string& bytes;
        SourceResult& result;
        static int64_t read(void* context, uint64_t offset, uint8_t* buffer, uint64_t length) {
            auto& self = *static_cast<Reader*>(context);
            // Recorded before the range check, so refused requests count too.
            self.result.largestRead = std::max(self.result.largestRead, length);
            // A read starting exactly at the end already counts as outside. One that starts inside
            // and runs over is just cut: 10 bytes, offset 8 and length 5 give 2.
            if (offset >= self.bytes.size()) {
                self.result.outside = true;
                return 0;
            }
            const uint64_t n = std::min<uint64_t>(length, self.bytes.size() - offset);
            std::memcpy(buffer, self.bytes.data() + offset, n);
            self.result.bytesRead += n;
            return static_cast<int64_t>(n);
        }
    };
    SourceResult r;
    // The reader refers to stored and r, so both must outlive the call below.
    Reader reader{stored, r};
    const K8StoredSource source{stored.size(), &reader, &Reader::read};
    uint8_t* out = nullptr;
    int outLength = 0;
    // The buffer is null with length 0 here because the bytes come through source.
    const Captured c = capture(
        [&] { return entries().decrypt_DecompressStream(maxEntry, &source, nullptr, 0, &out, &outLength); });
    r.result = c.result;
    r.err = c.err;
    r.out = c.out;
    if (out) {
        r.entry.assign(reinterpret_cast<char*>(out), static_cast<size_t>(outLength));
        delete[] out;
    }
    return r;
}

namespace {

// Lowest byte first, and bits above the given width are dropped: 0x04034b50 in 4 bytes is 50 4b 03
// 04.
void putLe(std::string& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>(value >> (8 * i)));
}

// Raw deflate of count zero bytes (runs only: as small as deflate makes them, and fast), and their
// CRC.
std::pair<std::string, uint32_t> deflateZeros(uint64_t count) {
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and trailer, as a ZIP entry
    // needs.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // One block of zeros is fed again and again, so the memory for input does not grow with count.
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> piece(1 << 16);
    std::string packed;
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const auto in = static_cast<uInt>(std::min<uint64_t>(count, zeros.size()));
        count -= in;
        crc = crc32(crc, zeros.data(), in);
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = in;
        // The piece that brings count to 0 also finishes the stream. A count of 0 finishes at once
        // with no input.
        const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            rc = deflate(&z, flush);
            packed.append(reinterpret_cast<char*>(piece.data()), piece.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    return {packed, static_cast<uint32_t>(crc)};
}

}  // namespace

// declaredPacked changes only the size written in both headers; the data and the offsets stay
// true, so a test can make the two disagree.
std::string zerosZip(uint64_t zeroBytes, std::optional<uint32_t> declaredPacked, uint16_t commentBytes) {
    const auto deflated = deflateZeros(zeroBytes);
    const std::string& packed = deflated.first;
    const uint32_t crc = deflated.second;  // not a structured binding: the lambda below captures it
    const std::string name = "flash.bin";
    const uint64_t packedField = declaredPacked ? *declaredPacked : packed.size();
    // version 20, no flags, deflated, 1980-01-01 00:00, CRC and sizes, name length, no extra field
    const auto common = [&](std::string& to) {
        putLe(to, 20, 2);
        putLe(to, 0, 2);
        putLe(to, 8, 2);
        putLe(to, 0, 2);
        // DOS date: year 0 from 1980, month 1 shifted by 5 plus day 1, so 32 + 1 = 0x21.
        putLe(to, 0x21, 2);
        putLe(to, crc, 4);
        putLe(to, packedField, 4);
        // A 4-byte field with no ZIP64 record, so zeroBytes has to stay below 4 GiB to be stated
        // correctly.
        putLe(to, zeroBytes, 4);
        putLe(to, name.size(), 2);
        putLe(to, 0, 2);
    };
    std::string zip;
    putLe(zip, 0x04034b50, 4);
    common(zip);
    zip += name;
    zip += packed;
    // Taken before the central header is added, as the end record needs this offset: 30 header
    // bytes, 9 of name, then the packed data.
    const size_t central = zip.size();
    putLe(zip, 0x02014b50, 4);
    putLe(zip, 20, 2);  // made by
    common(zip);
    putLe(zip, 0, 2);  // comment length
    putLe(zip, 0, 2);  // disk
    putLe(zip, 0, 2);  // internal attributes
    putLe(zip, 0, 4);  // external attributes
    putLe(zip, 0, 4);  // local header offset
    zip += name;
    const size_t centralSize = zip.size() - central;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0, 4);  // disks
    // Entries on this disk, then entries in total.
    putLe(zip, 1, 2);
    putLe(zip, 1, 2);
    putLe(zip, centralSize, 4);
    putLe(zip, central, 4);
    putLe(zip, commentBytes, 2);
    // The comment moves the end record away from the end of the file, by up to 65535 bytes.
    zip.append(commentBytes, 'c');
    return zip;
}

std::string erasedImage(size_t imageBytes, size_t dataBytes, unsigned seed) {
    // dataBytes is capped at imageBytes, so the resize can only grow: an image of 100 with 40 data
    // bytes ends in 60 bytes of 0xFF.
    std::string image = fstest::sample(std::min(dataBytes, imageBytes), seed);
    image.resize(imageBytes, '\xFF');
    return image;
}

}  // namespace quendatest
