// gzip streams: what they write is what the gzip tool reads and the other way round; truncated
// or corrupt input is an error, never a short result.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "outside/VormFileStore/CompressionStreams.h"
#include "outside/VormFileStore/CompressionTranscoder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;

namespace {

std::string deflateWithStream(const std::string& plain) {
    auto sink = fstest::output();
    DeflatingOutputStream out(sink);
    out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    out.close();
    return sink->str();
}

TEST(CompressionStreams, GzipToolReadsWhatTheStreamsWriteAndBack) {
    vormtest::TempDir dir;
    for (size_t n : {size_t(0), size_t(1), size_t(100000), size_t(300001)}) {
        SCOPED_TRACE(n);
        const std::string plain = fstest::sample(n, 5, n % 2 == 0);
        const std::string viaOutput = deflateWithStream(plain);
        DeflatingInputStream in(fstest::input(plain));
        const std::string viaInput = fstest::readAll(in);
        EXPECT_EQ(viaInput, viaOutput);
        vormtest::writeFile(dir / "a.gz", viaOutput);
        ASSERT_EQ(fstest::run("gzip -dc '" + (dir / "a.gz").string() + "' > '" + (dir / "a").string() + "'"), 0);
        EXPECT_EQ(vormtest::readFile(dir / "a"), plain);

        // The tool's output, as two concatenated members, reads back through every decoder.
        vormtest::writeFile(dir / "b", plain.substr(0, n / 2));
        vormtest::writeFile(dir / "c", plain.substr(n / 2));
        ASSERT_EQ(fstest::run("cd '" + dir.path().string() + "' && gzip -c b > bc.gz && gzip -c c >> bc.gz"), 0);
        const std::string byTool = vormtest::readFile(dir / "bc.gz");
        InflatingInputStream inflating(fstest::input(byTool));
        EXPECT_EQ(fstest::readAll(inflating), plain);
        auto sink = fstest::output();
        InflatingOutputStream inflatingOut(sink);
        inflatingOut.write(byTool.data(), static_cast<std::streamsize>(byTool.size()));
        inflatingOut.close();
        EXPECT_EQ(sink->str(), plain);
        CompressionTranscoder transcoder;
        std::ostringstream decoded;
        EXPECT_EQ(transcoder.Decode(*fstest::input(byTool), decoded), static_cast<int64_t>(n));
        EXPECT_EQ(decoded.str(), plain);
        std::ostringstream encoded;
        EXPECT_EQ(transcoder.Encode(*fstest::input(plain), encoded), static_cast<int64_t>(viaOutput.size()));
        EXPECT_EQ(encoded.str(), viaOutput);
    }
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The stream written in pieces of the given sizes, in turn.
std::string deflateInPieces(const std::string& plain, const std::vector<size_t>& pieces) {
    auto sink = fstest::output();
    DeflatingOutputStream out(sink);
    for (size_t at = 0, i = 0; at < plain.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], plain.size() - at);
        out.write(plain.data() + at, static_cast<std::streamsize>(n));
        at += n;
    }
    out.close();
    return sink->str();
}

std::string zlibGzip(const std::string& plain) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Random (packed) parts are stored, the rest compressed: the result reads back with the gzip
// tool, does not depend on how the writes were cut, random parts cost no more than their own
// size and the rest still shrinks. Input with nothing random is deflated as zlib alone does it.
TEST(CompressionStreams, PackedPartsAreStoredAndTheRestCompressedHoweverTheWritesAreCut) {
    vormtest::TempDir dir;
    const std::string text = fstest::sample(700000, 3, true);
    const std::string random = randomBytes(900000, 4);
    const struct {
        const char* what;
        std::string plain;
        size_t randomPart;
    } cases[] = {
        {"random", random, random.size()},
        {"text, random, text", text.substr(0, 200001) + random + text.substr(200001), random.size()},
        {"random, text, random", random.substr(0, 300007) + text + random.substr(300007), random.size()},
        {"short random tail", text + random.substr(0, 5000), 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string once = deflateInPieces(c.plain, {c.plain.size()});
        EXPECT_EQ(deflateInPieces(c.plain, {4096}), once);
        EXPECT_EQ(deflateInPieces(c.plain, {1, 65537, 7, 131072, 300000}), once);
        vormtest::writeFile(dir / "a.gz", once);
        ASSERT_EQ(fstest::run("gzip -dc '" + (dir / "a.gz").string() + "' > '" + (dir / "a").string() + "'"), 0);
        EXPECT_EQ(vormtest::readFile(dir / "a"), c.plain);
        InflatingInputStream in(fstest::input(once));
        EXPECT_EQ(fstest::readAll(in), c.plain);
        const size_t textPart = c.plain.size() - c.randomPart;
        EXPECT_LE(once.size(), c.randomPart + c.randomPart / 500 + textPart / 2 + 64);
    }

    const std::string byZlib = zlibGzip(text);
    EXPECT_EQ(deflateInPieces(text, {5000}), byZlib);
}

// n bytes in turns of randomRun random bytes and repeatRun bytes that repeat those distance
// before them (randomRun 0: the first distance bytes over and over).
std::string repeating(size_t n, size_t distance, size_t randomRun, size_t repeatRun) {
    const std::string random = randomBytes(n, static_cast<unsigned>(distance));
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = i < distance || i % (randomRun + repeatRun) < randomRun ? random[i] : bytes[i - distance];
    return bytes;
}

// Bytes as evenly spread as random ones still shrink where they repeat within deflate's reach,
// at any distance, with or without random stretches between: never much larger than zlib's own
// output, over the part written on the writer's thread and the segments deflated side by side.
TEST(CompressionStreams, RepeatsWithinReachShrinkAsZlibMakesThemWhateverTheDistance) {
    vormtest::TempDir dir;
    constexpr size_t n = 1700000;  // the first MiB, whole segments and a part of one
    std::string ramp(n, '\0');
    for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<char>(i & 0xff);
    const struct {
        const char* what;
        std::string plain;
    } cases[] = {
        {"ramp 0..255", ramp},
        {"one byte", repeating(n, 1, 0, 1)},
        {"7 bytes", repeating(n, 7, 0, 1)},
        {"300 bytes", repeating(n, 300, 0, 1)},
        {"4 KiB", repeating(n, 4096, 0, 1)},
        {"20 KiB", repeating(n, 20 << 10, 0, 1)},
        {"24 KiB", repeating(n, 24 << 10, 0, 1)},
        {"32000 bytes", repeating(n, 32000, 0, 1)},
        {"32 KiB, beyond reach", repeating(n, 32 << 10, 0, 1)},
        {"one byte between random stretches", repeating(n, 1, 100000, 30000)},
        {"20 KiB between random stretches", repeating(n, 20 << 10, 150000, 60000)},
        {"24 KiB between short random stretches", repeating(n, 24 << 10, 7000, 200000)},
        {"32000 bytes in short turns", repeating(n, 32000, 40000, 9000)},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string once = deflateInPieces(c.plain, {c.plain.size()});
        EXPECT_EQ(deflateInPieces(c.plain, {1, 65537, 7, 131072, 300000}), once);
        InflatingInputStream in(fstest::input(once));
        EXPECT_TRUE(fstest::readAll(in) == c.plain);
        const size_t byZlib = zlibGzip(c.plain).size();
        const size_t blockOverhead = 5 * (n / 65535 + 1) + 64 * (n / 131072 + 1);  // stored blocks; flushes
        EXPECT_LE(once.size(), byZlib + byZlib / 200 + blockOverhead) << "zlib: " << byZlib;
        vormtest::writeFile(dir / (std::to_string(++i) + ".gz"), once);
        vormtest::writeFile(dir / std::to_string(i), c.plain);
    }
    EXPECT_EQ(fstest::run("cd '" + dir.path().string() +
                          "' && for f in *.gz; do gzip -dc \"$f\" | cmp -s - \"${f%.gz}\" || exit 1; done"),
              0);
}

TEST(CompressionStreams, TruncatedOrCorruptInputFails) {
    const std::string good = deflateWithStream(fstest::sample(50000, 8, true));
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
    std::string badTrailer = good;
    badTrailer[good.size() - 6] = static_cast<char>(badTrailer[good.size() - 6] ^ 1);  // CRC
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 10)},
        {"trailer missing", good.substr(0, good.size() - 8)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"corrupt data", flipped},
        {"wrong checksum", badTrailer},
        {"trailing garbage", good + "garbage!"},
        {"not gzip", "plain text, not compressed at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InflatingInputStream in(fstest::input(c.data));
        EXPECT_THROW(fstest::readAll(in), std::runtime_error);

        auto target = fstest::output();
        bool failed = false;
        try {
            InflatingOutputStream out(target);
            out.write(c.data.data(), static_cast<std::streamsize>(c.data.size()));
            out.close();
        } catch (const std::runtime_error& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("Decompression failed"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(target->bad());  // what it wrote into is marked failed

        CompressionTranscoder transcoder;
        std::ostringstream decoded;
        EXPECT_THROW(transcoder.Decode(*fstest::input(c.data), decoded), std::runtime_error);
    }
}

}  // namespace
