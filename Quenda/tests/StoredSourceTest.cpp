// Entry [3] reading the stored file through a K8StoredSource: the same results, entries and
// messages as for a buffer of the same bytes, the stored bytes asked for a piece at a time, and
// every failure of the source giving 46 with nothing handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"

using namespace quendatest;

namespace {

// Looked for as a substring of the captured standard error, so other text may stand around it.
const char* const UnzipFailed = "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - 1";
// The most the library asks of a source at once: its window and the cipher block before it.
constexpr uint64_t LargestPiece = (1 << 20) + 8;

// The keys are installed again before each test, because BadSourcesAndArgumentsGive46 replaces the
// registry file with one that lacks the IDEA values.
class StoredSource : public ::testing::Test {
protected:
    void SetUp() override { installKeys(); }
};

// Runs the same stored bytes through the buffer path and the source path and requires them to
// agree. The loop does not state which result a case should give, so a case added here checks
// agreement and nothing more.
TEST_F(StoredSource, GivesWhatTheBufferGives) {
    const std::string zip = fstest::makeZip({{"a.bin", fstest::sample(5000, 8, true)}, {"b", "x"}});
    const auto other = otherKeys(77);
    // Adds delta to one 32-bit field in both places where a ZIP keeps it. localAt counts from the
    // start of the archive, where the first local header lies; centralAt counts from the first
    // central directory record. Changing both copies keeps the headers in agreement, so the case
    // tests a wrong value and not a mismatch between headers. The CRC, for example, is at 14 in
    // the local header and at 16 in the central record.
    const auto patched = [&](size_t localAt, size_t centralAt, int64_t delta) {
        std::string bytes = zip;
        // The first match is taken for the central directory, so the packed member data before it
        // must not happen to contain these four bytes.
        const size_t central = bytes.find(std::string("PK\x01\x02", 4));
        for (const size_t at : {localAt, central + centralAt}) {
            uint32_t v = 0;
            // Copied through memcpy because the field need not be aligned. ZIP fields are
            // little-endian, so the addition is right on a little-endian host.
            std::memcpy(&v, bytes.data() + at, 4);
            // A negative delta wraps to a large unsigned value and the sum wraps back: 5000 with
            // -10 becomes 4990.
            v += static_cast<uint32_t>(delta);
            std::memcpy(bytes.data() + at, &v, 4);
        }
        return bytes;
    };
    // A bound of UINT64_MAX means that no bound is handed to the entry at all; the loop turns it
    // into a null pointer.
    struct Case {
        std::string what;
        std::string stored;
        uint64_t bound = UINT64_MAX;
    };
    // The two bounded 'z' cases sit on either side of the limit: an entry of 2097152 bytes with a
    // bound of exactly 2097152, and the same entry with 2097151.
    std::vector<Case> cases = {
        {"small archive", seal(zip)},
        // Random bytes stored as they are, across several windows, then a compressed part.
        {"entry over several windows",
         seal(fstest::makeZip({{"big.bin", fstest::sample(3 << 20, 3), true}, {"next", "n"}}))},
        {"deflated entry over several windows", seal(fstest::makeZip({{"text", fstest::sample(5 << 20, 4, true)}}))},
        {"entry within its bound", seal(fstest::makeZip({{"z", std::string(2 << 20, 'z')}})), 2 << 20},
        {"entry beyond the caller's bound", seal(fstest::makeZip({{"z", std::string(2 << 20, 'z')}})), (2 << 20) - 1},
        {"entry beyond its ratio", seal(fstest::makeZip({{"zeros.bin", std::string(24 << 20, '\0')}}))},
        {"wrong key", seal(zip, other.ideaKey, other.ideaIv)},
        {"truncated archive", seal(zip.substr(0, zip.size() - 30))},
        {"corrupt archive", seal(fstest::sample(3000, 9))},
        {"CRC mismatch", seal(patched(14, 16, 1))},
        {"empty archive", seal(fstest::makeZip({}))},
        {"folder as first entry", seal(fstest::makeZip({{"dir/", ""}, {"a", "x"}}))},
        {"uncompressed size too large", seal(patched(22, 24, 10))},
        {"uncompressed size too small", seal(patched(22, 24, -10))},
        {"a few bytes", seal("PK\x03")},
    };
    // Every length of a trailing partial block.
    for (size_t n = 0; n < 8; ++n)
        cases.push_back({"member of " + std::to_string(n) + " bytes",
                         seal(fstest::makeZip({{"m", std::string(n, 'm'), true}}))});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t* bound = c.bound == UINT64_MAX ? nullptr : &c.bound;
        const StreamResult buffer = decryptStream(c.stored, bound);
        const SourceResult source = decryptSource(c.stored, bound);
        EXPECT_EQ(source.result, buffer.result);
        // Compared inside EXPECT_TRUE so that a failure does not print entries of several
        // megabytes.
        EXPECT_TRUE(source.entry == buffer.entry);
        EXPECT_EQ(source.err, buffer.err);
        EXPECT_TRUE(source.out.empty());
        EXPECT_FALSE(source.outside);
        EXPECT_LE(source.largestRead, LargestPiece);
    }
    // Ties the comparison to known content: without it, two paths that failed in the same way
    // would pass the whole loop.
    EXPECT_EQ(decryptSource(cases[0].stored).entry, fstest::sample(5000, 8, true));
}

// The member is random and stored uncompressed, so the archive is slightly larger than 6 MiB and
// cannot be read within one piece of LargestPiece bytes.
TEST_F(StoredSource, StoredFileIsReadAPieceAtATime) {
    const std::string first = fstest::sample(6 << 20, 5);
    const std::string stored = seal(fstest::makeZip({{"flash.bin", first, true}}));
    const SourceResult r = decryptSource(stored);
    ASSERT_EQ(r.result, 0) << r.err;
    EXPECT_TRUE(r.entry == first);
    EXPECT_LE(r.largestRead, LargestPiece);
    // Each byte once, apart from the pieces that hold the archive's directory and headers.
    EXPECT_GE(r.bytesRead, stored.size() - 64);
    // The allowance is 3 * 1048584 = 3145752 bytes for reading directory and headers again. A
    // second full pass over the more than 6 MiB stored would exceed it.
    EXPECT_LE(r.bytesRead, stored.size() + 3 * LargestPiece);
}

// A reader over bytes held in memory that can be told to misbehave. With both defaults it is an
// honest source; failAt makes reads fail, and extra makes the returned count wrong while the
// copied bytes stay right.
struct FailingSource {
    std::string bytes;
    uint64_t failAt = UINT64_MAX;  // a read that covers this offset fails
    int64_t extra = 0;             // claimed beyond what was asked

    static int64_t read(void* context, uint64_t offset, uint8_t* buffer, uint64_t length) {
        auto& self = *static_cast<FailingSource*>(context);
        // Tests whether failAt lies in [offset, offset + length) by subtracting, so that no sum
        // can overflow. With failAt 2097152, a read of 1048584 bytes at 2097144 fails because 8 <
        // 1048584. With the default, the difference at offset 0 is UINT64_MAX, which is not below
        // any length.
        if (offset <= self.failAt && self.failAt - offset < length) return -1;
        // Must come before the subtraction below, which would wrap for an offset beyond the end.
        if (offset >= self.bytes.size()) return 0;
        // A read across the end is cut short. The case that declares 100 bytes too many relies on
        // this to make the source deliver less than its size promises.
        const uint64_t n = std::min<uint64_t>(length, self.bytes.size() - offset);
        std::memcpy(buffer, self.bytes.data() + offset, n);
        // extra alters the count alone; no more than length bytes were written to the buffer.
        return static_cast<int64_t>(n) + self.extra;
    }
};

TEST_F(StoredSource, BadSourcesAndArgumentsGive46) {
    const std::string stored = seal(fstest::makeZip({{"f", fstest::sample(3 << 20, 6), true}}));
    uint8_t byte = 0;
    // out and outLength are shared by the calls below and start at recognisable values, null and
    // 7. A failing call must leave both as they were, which the checks after it verify.
    uint8_t* out = nullptr;
    int outLength = 7;
    const auto entry = entries().decrypt_DecompressStream;
    // A null to or toLength selects the shared out and outLength, so this helper cannot pass null
    // outputs; the two cases that need them call the entry directly.
    const auto call = [&](const K8StoredSource& source, uint8_t* data = nullptr, int length = 0,
                          uint8_t** to = nullptr, int* toLength = nullptr) {
        return capture([&] {
            return entry(nullptr, &source, data, length, to ? to : &out, toLength ? toLength : &outLength);
        });
    };
    // Passed to the library by address as the reader's context, so it has to outlive the calls
    // made with fine, down to the last one.
    FailingSource good{stored};
    const K8StoredSource fine{stored.size(), &good, FailingSource::read};
    // The calls run while the array is being built, so the loop's checks of out and outLength see
    // the state after the last of them, not after the case named in the trace.
    struct {
        const char* what;
        Captured result;
        const char* message;
    } cases[] = {
        {"a buffer as well", call(fine, &byte, 1), ""},
        {"a length as well", call(fine, nullptr, 1), ""},
        {"no reader", call(K8StoredSource{stored.size(), &good, nullptr}), ""},
        {"size 0", call(K8StoredSource{0, &good, FailingSource::read}), ""},
        {"no output pointer", capture([&] { return entry(nullptr, &fine, nullptr, 0, nullptr, &outLength); }), ""},
        {"no output length", capture([&] { return entry(nullptr, &fine, nullptr, 0, &out, nullptr); }), ""},
        {"size beyond the bytes", call(K8StoredSource{stored.size() + 100, &good, FailingSource::read}), UnzipFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.result, 46);
        EXPECT_NE(c.result.err.find(c.message), std::string::npos) << c.result.err;
        EXPECT_TRUE(c.result.out.empty());
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 7);
    }
    // A reader that fails at once, within the entry's bytes, or claims more than it was asked.
    for (const FailingSource& bad : {FailingSource{stored, 0}, FailingSource{stored, 2 << 20},
                                     FailingSource{stored, UINT64_MAX, 1}}) {
        SCOPED_TRACE(bad.failAt);
        // A copy is needed because the reader takes its context as void*, to which a pointer to
        // the const loop variable does not convert.
        FailingSource reader = bad;
        const Captured c = call(K8StoredSource{stored.size(), &reader, FailingSource::read});
        EXPECT_EQ(c.result, 46);
        EXPECT_NE(c.err.find(UnzipFailed), std::string::npos) << c.err;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 7);
    }
    // No key configuration.
    auto noIdea = keys();
    noIdea.ideaKey.clear();
    noIdea.ideaIv.clear();
    kydtest::writeRegistry(kydtest::registryText(noIdea));
    // The same source succeeds further down once the keys are back, so this failure comes from the
    // registry alone. It also shows that a registry changed between calls takes effect within one
    // process.
    const Captured c = call(fine);
    // The keys go back before the checks, since the final call needs them.
    installKeys();
    EXPECT_EQ(c.result, 46);
    EXPECT_NE(c.err.find("IDEAKey"), std::string::npos) << c.err;
    EXPECT_EQ(out, nullptr);
    // The good source still works.
    const Captured ok = call(fine);
    EXPECT_EQ(ok.result, 0) << ok.err;
    EXPECT_EQ(outLength, 3 << 20);
    // The null check comes first, so a failed call is reported here without reading through out.
    EXPECT_TRUE(out && std::string(reinterpret_cast<char*>(out), 3 << 20) == fstest::sample(3 << 20, 6));
    // The entry handed out belongs to the caller and was allocated as an array.
    delete[] out;
}

}  // namespace
