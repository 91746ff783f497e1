// Throughput of the stored-format streams on one 8 MiB buffer, each beside the library that does
// the work used directly: libgcrypt for AES256 and idea-cbc, zlib for gzip, minizip for ZIP.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "outside/VormFileStore/CipherStreams.h"
#include "outside/VormFileStore/CipherTransform.h"
#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/CopyStream.h"
#include "outside/VormFileStore/ZipContent.h"

using namespace Vorm::Fs;

namespace {

// Size is a multiple of Piece (128 pieces), of the 8 bytes of a random value and of the 16-byte
// cipher block. The loops below rely on this and handle no remainder.
constexpr size_t Size = 8 << 20;
constexpr size_t Piece = 64 << 10;

// Made on first use and kept for the whole program. The fixed seed gives the same bytes in every
// run, so results can be compared, and random bytes leave deflate nothing to gain unless repeats
// are built from them.
const std::string& randomData() {
    static const std::string data = [] {
        std::mt19937_64 rng(1);
        std::string s(Size, '\0');
        for (size_t i = 0; i < Size; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        return s;
    }();
    return data;
}

// Text that compresses about as well as the suite's XML documents do.
const std::string& textData() {
    static const std::string data = [] {
        std::mt19937 rng(2);
        std::string s;
        s.reserve(Size);
        while (s.size() < Size)
            s += "<PARAM ID=\"p" + std::to_string(rng() % 5000) + "\" SEMANTIC=\"DATA\"><VALUE>" +
                 std::to_string(rng()) + "</VALUE></PARAM>\n";
        // The last record usually runs past Size and is cut here, so the text may end in the
        // middle of an element. Only its length matters to the streams.
        s.resize(Size);
        return s;
    }();
    return data;
}

// The gcrypt runs pass their own lengths, 32 and 16 for AES and 16 and 8 for IDEA, so they read
// only that much of each vector. The streams receive the vectors whole.
const std::vector<uint8_t> AesKey(33, 0x5A), AesIv(17, 0xA5), IdeaKey(16, 0x3C), IdeaIv(8, 0xC3);

// Counts and drops what is written.
class NullBuf : public std::streambuf {
protected:
    // Reporting all n characters as taken keeps the ostream good; a smaller number would set
    // badbit.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    // With no put area, every single character lands here. not_eof turns even an EOF argument into
    // another value, so the call never reads as a failure.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// An ostream does not own its buffer, so Out keeps a share of it and the two live equally long.
// The base is initialized before keep, which is why b.get() is still valid there and the move
// comes after it.
std::shared_ptr<std::ostream> nullStream() {
    auto buf = std::make_shared<NullBuf>();
    struct Out : std::ostream {
        explicit Out(std::shared_ptr<NullBuf> b) : std::ostream(b.get()), keep(std::move(b)) {}
        std::shared_ptr<NullBuf> keep;
    };
    return std::make_shared<Out>(buf);
}

// Each write takes a full Piece, without a shorter one at the end. The length must therefore be a
// multiple of Piece, or the last write would read beyond the data.
void writePieces(std::ostream& out, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += Piece) out.write(data.data() + at, static_cast<std::streamsize>(Piece));
}

// Serves encrypting and decrypting alike, as both streams are built with the same arguments. A new
// stream is built and closed in each iteration, so key set-up and the final block are part of the
// time.
template <class Stream>
void streamCipher(benchmark::State& state, const char* cipher, const std::vector<uint8_t>& key,
                  const std::vector<uint8_t>& iv, const std::string& input) {
    for (auto _ : state) {
        Stream s(nullStream(), cipher, key, iv);
        writePieces(s, input);
        s.close();
    }
    // Counts the Size bytes of plain data in either direction, so encryption and decryption rates
    // can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Size));
}

// Produces the input of the decryption runs. The stream is closed before the sink is read, so that
// its final output is included.
std::string encrypted(const char* cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    auto sink = std::make_shared<std::ostringstream>();
    EncryptingOutputStream s(sink, cipher, key, iv);
    writePieces(s, randomData());
    s.close();
    return sink->str();
}

// Works in place on one copy of the data, each iteration on the result of the one before. That
// does not matter for speed, as the ciphers do the same work whatever the bytes. Unlike in the
// streams, the key is set once, outside the timed loop.
void gcryptCbc(benchmark::State& state, int algorithm, const std::vector<uint8_t>& key, size_t keyLength, size_t block,
               const std::vector<uint8_t>& iv, bool decrypt) {
    // libgcrypt wants this call before its other functions, as it initializes the library.
    gcry_check_version(nullptr);
    std::string work = randomData();
    gcry_cipher_hd_t h;
    gcry_cipher_open(&h, algorithm, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(h, key.data(), keyLength);
    for (auto _ : state) {
        // Starts a new CBC chain for each pass over the buffer. Within a pass the handle carries
        // the chain from piece to piece, so the pieces must follow each other in order and be
        // whole blocks.
        gcry_cipher_setiv(h, iv.data(), block);
        for (size_t at = 0; at < work.size(); at += Piece) {
            if (decrypt)
                gcry_cipher_decrypt(h, &work[at], Piece, nullptr, 0);
            else
                gcry_cipher_encrypt(h, &work[at], Piece, nullptr, 0);
        }
        benchmark::DoNotOptimize(work.data());
    }
    gcry_cipher_close(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Size));
}

void BM_AesEncryptStream(benchmark::State& s) {
    streamCipher<EncryptingOutputStream>(s, "AES256", AesKey, AesIv, randomData());
}
void BM_AesEncryptGcrypt(benchmark::State& s) { gcryptCbc(s, GCRY_CIPHER_AES256, AesKey, 32, 16, AesIv, false); }
void BM_AesDecryptStream(benchmark::State& s) {
    // Static, because the benchmark library may call this function several times to settle the
    // iteration count. The input is encrypted once, before the timed loop.
    static const std::string in = encrypted("AES256", AesKey, AesIv);
    for (auto _ : s) {
        DecryptingOutputStream d(nullStream(), "AES256", AesKey, AesIv);
        // The ciphertext goes in with a single write, since its length is the cipher stream's
        // affair and writePieces takes only multiples of Piece.
        d.write(in.data(), static_cast<std::streamsize>(in.size()));
        d.close();
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
// Reads a buffer in place and seeks in it.
class MemoryReadBuf : public std::streambuf {
public:
    // The whole string is the get area, with nothing copied, so the string must outlive the buffer
    // and keep its size. The const_cast only satisfies setg; no put area is set, so nothing is
    // written. At the end the inherited underflow reports EOF.
    explicit MemoryReadBuf(const std::string& bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }

protected:
    // Turns every request into an offset from the start: in 100 bytes, with 40 read, -10 from cur
    // gives 30. The end itself is a valid target, but anything outside 0 to the length returns -1
    // and leaves the position alone.
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::cur ? gptr() - eback() : egptr() - eback();
        if (base + off < 0 || base + off > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + base + off, egptr());
        return pos_type(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override { return seekoff(pos, std::ios::beg, which); }
};

struct MemoryInput : std::istream {
    // The base is built before buf exists, so it starts with a null buffer, which sets badbit.
    // Setting rdbuf in the body attaches the finished buffer and clears that state.
    explicit MemoryInput(const std::string& bytes) : std::istream(nullptr), buf(bytes) { rdbuf(&buf); }
    MemoryReadBuf buf;
};

// The read side, as a stored file is read: the padding checked first, then 64 KiB reads.
void BM_AesDecryptInputStream(benchmark::State& s) {
    static const std::string in = encrypted("AES256", AesKey, AesIv);
    std::vector<char> piece(Piece);
    for (auto _ : s) {
        auto source = std::make_shared<MemoryInput>(in);
        // The check needs a source that can seek, hence MemoryInput. It runs inside the timed
        // loop, so its cost is part of the figure.
        if (!CheckAesPaddingFirst(*source, AesKey, AesIv)) s.SkipWithError("the source did not seek");
        DecryptingInputStream d(source, "AES256", AesKey, AesIv);
        // A short last read fails but still delivers bytes, so gcount keeps the loop going for
        // them. The read after that delivers 0 and ends it.
        while (d.read(piece.data(), static_cast<std::streamsize>(piece.size())) || d.gcount() > 0) {
        }
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
void BM_AesDecryptGcrypt(benchmark::State& s) { gcryptCbc(s, GCRY_CIPHER_AES256, AesKey, 32, 16, AesIv, true); }
void BM_IdeaEncryptStream(benchmark::State& s) {
    streamCipher<EncryptingOutputStream>(s, "idea-cbc", IdeaKey, IdeaIv, randomData());
}
void BM_IdeaEncryptGcrypt(benchmark::State& s) { gcryptCbc(s, GCRY_CIPHER_IDEA, IdeaKey, 16, 8, IdeaIv, false); }
void BM_IdeaDecryptStream(benchmark::State& s) {
    static const std::string in = encrypted("idea-cbc", IdeaKey, IdeaIv);
    streamCipher<DecryptingOutputStream>(s, "idea-cbc", IdeaKey, IdeaIv, in);
}
void BM_IdeaDecryptGcrypt(benchmark::State& s) { gcryptCbc(s, GCRY_CIPHER_IDEA, IdeaKey, 16, 8, IdeaIv, true); }

// Compresses in one call: the output has the size deflateBound allows for, so Z_FINISH can
// complete without a second round. Window bits 31 are 15 for the 32 KiB window plus 16 for a gzip
// header and trailer.
std::string zlibGzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_GzipStream(benchmark::State& s) {
    for (auto _ : s) {
        DeflatingOutputStream d(nullStream());
        writePieces(d, textData());
        d.close();
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
void BM_GzipZlib(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(zlibGzip(textData()));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
// Evenly spread bytes that repeat within deflate's reach, kind by kind (Arg): the ramp 0..255
// over and over; a random block of 20 KiB, 24 KiB or 32000 bytes repeated; stretches of 96 KiB
// random bytes, each followed by 32 KiB repeating the 4 KiB before it. Counter xZlib: the size
// written beside zlib's at its default level.
const std::string& repeatingData(int64_t kind) {
    static std::map<int64_t, std::string> made;
    // A reference into a std::map stays valid when other kinds are added later. An empty string
    // marks a kind not yet made.
    std::string& s = made[kind];
    if (!s.empty()) return s;
    const std::string& random = randomData();
    s.resize(Size);
    // Indexed by kind. Entry 0 only fills the place, as kind 0 is handled before the table is
    // used.
    static const size_t blocks[] = {0, 20 << 10, 24 << 10, 32000};
    for (size_t i = 0; i < Size; ++i) {
        if (kind == 0) {
            s[i] = static_cast<char>(i & 0xff);
        } else if (kind < 4) {
            s[i] = random[i % blocks[kind]];
        } else {
            // At 96 KiB into a stretch the source is 92 KiB, still random. From 100 KiB on it
            // reads bytes copied just before, so the same 4 KiB appear eight times. This needs s
            // filled in ascending order.
            s[i] = i % (128 << 10) < (96 << 10) ? random[i] : s[i - (4 << 10)];
        }
    }
    return s;
}
void BM_GzipRepeats(benchmark::State& s) {
    const std::string& data = repeatingData(s.range(0));
    size_t written = 0;
    for (auto _ : s) {
        auto sink = std::make_shared<std::ostringstream>();
        DeflatingOutputStream d(sink);
        writePieces(d, data);
        d.close();
        // Read after close, when the compressed data is complete. The output is kept here and not
        // dropped, because its size is needed.
        written = sink->str().size();
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
    // Worked out after the timed loop. A value of 1.02 means the stream wrote 2 percent more than
    // zlib did.
    s.counters["xZlib"] = static_cast<double>(written) / static_cast<double>(zlibGzip(data).size());
}

void BM_GunzipStream(benchmark::State& s) {
    static const std::string gz = zlibGzip(textData());
    std::vector<char> buf(Piece);
    for (auto _ : s) {
        InflatingInputStream in(std::make_shared<std::istringstream>(gz));
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
void BM_GunzipZlib(benchmark::State& s) {
    static const std::string gz = zlibGzip(textData());
    std::string out(Size, '\0');
    for (auto _ : s) {
        z_stream z{};
        // Window bits 47 are 15 plus 32, which lets zlib recognize a gzip or a zlib header by
        // itself.
        inflateInit2(&z, 47);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
        z.avail_in = static_cast<uInt>(gz.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // The output buffer holds exactly the Size bytes of the text, so a single call must reach
        // the end of the stream; any other result counts as an error.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) s.SkipWithError("inflate failed");
        inflateEnd(&z);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}

// An archive with one deflated member of the text, on disk for minizip and in memory for us;
// removed when the program ends.
struct ZipFile {
    std::string path;
    ZipFile() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The process id keeps two runs at the same
        // time from writing to one archive.
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/StreamBench-" + std::to_string(getpid()) + ".zip";
        zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zf, "member.xml", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zf, textData().data(), static_cast<unsigned>(Size));
        zipCloseFileInZip(zf);
        zipClose(zf, nullptr);
    }
    ~ZipFile() { std::remove(path.c_str()); }
};

// The first call builds the archive; later calls return the same path. As a static it is destroyed
// at normal program exit, which deletes the file.
const std::string& zipPath() {
    static const ZipFile file;
    return file.path;
}

void BM_UnzipZipContent(benchmark::State& s) {
    std::ifstream f(zipPath(), std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(f)), {});
    for (auto _ : s) {
        std::istringstream in(archive);
        auto files = ZipContent::GetFileStreams(in);
        auto out = nullStream();
        // The archive holds one member, so begin() is the text.
        CopyStream(*files.begin()->second, *out, Piece);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}
void BM_UnzipMinizip(benchmark::State& s) {
    std::vector<char> buf(Piece);
    for (auto _ : s) {
        unzFile uf = unzOpen64(zipPath().c_str());
        unzGoToFirstFile(uf);
        unzOpenCurrentFile(uf);
        while (unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size())) > 0) {
        }
        // minizip compares the CRC when a fully read member is closed, so damaged data shows up
        // here and not in the read loop.
        if (unzCloseCurrentFile(uf) != UNZ_OK) s.SkipWithError("unzip failed");
        unzClose(uf);
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * Size));
}

}  // namespace

BENCHMARK(BM_AesEncryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesEncryptGcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesDecryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesDecryptInputStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesDecryptGcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeaEncryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeaEncryptGcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeaDecryptStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdeaDecryptGcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipZlib)->Unit(benchmark::kMillisecond);
// Five runs, one for each kind from 0 to 4 that repeatingData knows.
BENCHMARK(BM_GzipRepeats)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GunzipZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipZipContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipMinizip)->Unit(benchmark::kMillisecond);

VORM_BENCHMARK_MAIN();
