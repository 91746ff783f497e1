// The library loaded by name: the table, the stored formats of the file store read back through
// entries [0], [1] and [3], and every failure giving 46 with nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <latch>
#include <thread>

#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"

using namespace quendatest;
namespace fs = std::filesystem;

namespace {

// Ends with the number 1. Failed writes to the target are expected with "- -1", which does not
// contain this text, so a search tells the two apart.
const char* const UnzipFailed = "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - 1";

// ZIP fields are little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
uint32_t get32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte and shifts it up. The cast to uint8_t keeps a char above 0x7F
    // from being sign-extended into the other bytes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Changes a field of the first member in its local header and in the central directory.
std::string patchFirstMember(std::string zip, size_t localAt, size_t centralAt, int64_t delta) {
    // The first central directory signature is taken as the first member's record, so the packed
    // data before it must not contain these four bytes. The explicit length states that the
    // signature is four bytes.
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    // A negative delta works by wrapping: -10 becomes 0xFFFFFFF6, and adding that modulo 2^32
    // subtracts 10.
    put32(zip, localAt, get32(zip, localAt) + static_cast<uint32_t>(delta));
    put32(zip, central + centralAt, get32(zip, central + centralAt) + static_cast<uint32_t>(delta));
    return zip;
}

// Runs each test in a temporary folder of its own with the test keys installed. Many tests list
// the folder's names afterwards, which shows both a leftover archive and a partial target.
class Entries : public ::testing::Test {
protected:
    void SetUp() override { installKeys(); }

    // Entry [0] or [1] on the stored bytes; the target is dir_/"flash.bin".
    Captured decompress(const std::string& stored, bool ex = false) {
        vormtest::writeFile(stored_, stored);
        return decompressFile(stored_, target_, ex);
    }
    Captured decompressFile(const fs::path& stored, const fs::path& target, bool ex = false) {
        const auto entry = ex ? entries().decompressDecipherFileEx : entries().decompressDecipherFile;
        return capture([&] { return entry(stored.c_str(), target.c_str()); });
    }

    // Must stay before the two paths: members are initialized in the order of their declaration,
    // and both paths are built from this folder.
    vormtest::TempDir dir_;
    const fs::path stored_ = dir_ / "stored";
    const fs::path target_ = dir_ / "flash.bin";
};

// Seals data through the file store's own encoder, so that its output can be compared with what
// seal builds.
std::string encodeIdea(const std::string& data) {
    auto factory = Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
    auto sink = fstest::output();
    auto out = factory->CreateOutputEncoder(sink, Vorm::Fs::Formats::IDEAENC);
    *out << data;
    // The sink is read after the close, because not until then does the encoder know that a
    // trailing partial block is the last one.
    Vorm::Fs::CloseStream(*out);
    return sink->str();
}

}  // namespace

TEST_F(Entries, TableHoldsTheFourEntries) {
    // Callers copy the table by its size, so a further member or padding would break them.
    static_assert(sizeof(K8EntryPoints) == 4 * sizeof(void*));
    const K8EntryPoints& t = entries();
    EXPECT_TRUE(t.decompressDecipherFile && t.decompressDecipherFileEx && t.decompressDecipherCheckedFile &&
                t.decrypt_DecompressStream);
    const std::string good = seal(fstest::makeZip({{"a", "first"}}));
    // One stored file unpacks and the other does not; for both, the two entries must agree in
    // result, messages and target. A missing target is compared as an empty text.
    for (const std::string& stored : {good, seal("not an archive")}) {
        const Captured a = decompress(stored, false);
        const std::string first = fs::exists(target_) ? vormtest::readFile(target_) : "";
        const Captured b = decompress(stored, true);
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(first, fs::exists(target_) ? vormtest::readFile(target_) : "");
    }
}

TEST_F(Entries, StoredFormatsOfTheFileStoreAgree) {
    const std::string first = fstest::sample(300000, 4, true) + fstest::sample(70000, 5);
    const std::string zip = fstest::makeZip({{"flash.odx", first}, {"second", "other"}});
    const std::string packed = encodeIdea(zip);
    EXPECT_EQ(packed, seal(zip));  // the file store's IDEA format is the flashware format

    // The second pass finds the target of the first one in place, so it covers replacing a file as
    // well.
    for (bool ex : {false, true}) {
        const Captured c = decompress(packed, ex);
        EXPECT_EQ(c.result, 0) << c.err;
        EXPECT_EQ(vormtest::readFile(target_), first);
        EXPECT_TRUE(c.out.empty() && c.err.empty());
        EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"flash.bin", "stored"}));
    }
    const StreamResult s = decryptStream(packed);
    EXPECT_EQ(s.result, 0) << s.err;
    EXPECT_EQ(s.entry, first);
    EXPECT_EQ(s.buffer, zip);  // the caller's buffer holds the deciphered archive
    EXPECT_TRUE(s.out.empty() && s.err.empty());

    // An archive enciphered here reads back through the file store's "PDX" decoder.
    auto factory = Vorm::Fs::StreamFactoryBuilder::getInstance()->CreateStreamFactory("VURODED");
    auto in = factory->CreateInputDecoder(fstest::input(seal(zip)), Vorm::Fs::Formats::PDX);
    // The "PDX" decoder both deciphers and unpacks, so it yields the first entry and not the
    // archive.
    EXPECT_EQ(fstest::readAll(*in), first);
}

TEST_F(Entries, MultiMegabyteEntryAndReplacedTarget) {
    // 5 MiB and 3 MiB make an entry of 8 MiB, far more than one 1 MiB piece.
    const std::string first = fstest::sample(5 << 20, 6, true) + fstest::sample(3 << 20, 7);
    const std::string stored = seal(fstest::makeZip({{"big.bin", first}}));
    vormtest::writeFile(target_, "an older flashware file, replaced");
    Captured c = decompress(stored, true);
    ASSERT_EQ(c.result, 0) << c.err;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(vormtest::readFile(target_) == first);
    const StreamResult s = decryptStream(stored);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(s.entry == first);

    // A new target is writable by its owner whatever the creation mask.
    fs::remove(target_);
    c = capture([&] {
        // The mask 0277 takes the owner's write permission away: a file created with 0666 would
        // end up as 0400. The mask belongs to the whole process, so it is put back before the
        // lambda returns.
        const mode_t mask = ::umask(0277);
        const int result = entries().decompressDecipherFile(stored_.c_str(), target_.c_str());
        ::umask(mask);
        return result;
    });
    EXPECT_EQ(c.result, 0);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(Entries, EntriesUnpackWholeWhateverTheirRatio) {
    // An ECU image: 100 KiB of data, the rest of its 32 MiB erased (0xFF), its reference erased
    // too (the header check passes); it packs to about 135 KB, about 250:1.
    std::string image = erasedImage(32 << 20, 100 << 10);
    // Bytes 3 to 7 are the reference. Five 0xFF bytes make the header check answer 0, which
    // matters here because the name "stored" has fewer than ten characters and so gives no digits
    // to compare.
    image.replace(3, 5, 5, '\xFF');
    const std::string stored = seal(fstest::makeZip({{"flash.bin", image}}));
    // Guards the test's own premise: 33554432 bytes from fewer than 150000 is a ratio above 223:1.
    ASSERT_LT(stored.size(), 150000u);
    vormtest::writeFile(stored_, stored);
    for (const auto entry : {entries().decompressDecipherFile, entries().decompressDecipherFileEx}) {
        // Removed before each run, so that the comparison cannot succeed on the file the other
        // entry wrote.
        fs::remove(target_);
        const Captured f = capture([&] { return entry(stored_.c_str(), target_.c_str()); });
        EXPECT_EQ(f.result, 0) << f.err;
        EXPECT_TRUE(vormtest::readFile(target_) == image);
    }
    const Captured checked = capture(
        [&] { return entries().decompressDecipherCheckedFile(nullptr, nullptr, stored_.c_str(), target_.c_str()); });
    EXPECT_EQ(checked.result, 0) << checked.err;
    EXPECT_TRUE(vormtest::readFile(target_) == image);
    EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"flash.bin", "stored"}));

    // In memory what bounds it is the caller's bound, against the entry's size.
    const StreamResult s = decryptStream(stored);
    EXPECT_EQ(s.result, 0) << s.err;
    EXPECT_TRUE(s.entry == image);
    const uint64_t bound = image.size();
    // A bound equal to the entry's size must still let it through; refusal begins one byte lower.
    const SourceResult within = decryptSource(stored, &bound);
    EXPECT_EQ(within.result, 0) << within.err;
    EXPECT_TRUE(within.entry == image);
    const uint64_t below = bound - 1;
    // With the 32 MiB image the text names 33554432 bytes and at most 33554431.
    const std::string refused = "ERREUR_ECRITURE_FICHIER_DECOMPRESSE - entry larger than the memory it may take: " +
                                std::to_string(bound) + " bytes, at most " + std::to_string(below) + "\n";
    const StreamResult b = decryptStream(stored, &below);
    const SourceResult source = decryptSource(stored, &below);
    // The buffer and the source variant must refuse alike, so both results go through the same
    // checks. The cast gives the two pointers one type, which the list needs.
    for (const StreamResult* r : {&b, static_cast<const StreamResult*>(&source)}) {
        EXPECT_EQ(r->result, 46);
        EXPECT_NE(r->err.find(refused), std::string::npos) << r->err;
        EXPECT_TRUE(r->entry.empty());
    }
}

TEST_F(Entries, PackedSizesBeyondTheArchiveAreRefused) {
    // The transcoding's in-memory limit: the bound a caller hands to entry [3].
    const uint64_t maxEntry = 262144000;
    // About 1 MiB that claims 4 GiB packed and unpacks to 1 GiB. About 200 KiB that claim 2 GiB
    // packed and unpack to 200 MiB.
    const std::string gib = seal(zerosZip(1ull << 30, 0xFFFFFFF0, 20000));
    // Makes sure that fewer than 1.5 MiB are really there, against a claim of almost 4 GiB.
    ASSERT_LT(gib.size(), 3u << 19);
    const std::string mib200 = seal(zerosZip(200 << 20, 0x7FFFFFFF, 20000));
    struct Case {
        const char* what;
        std::string stored;
        std::string refusal;  // empty: unpacked
        // Compared only for the case that unpacks.
        uint64_t entryBytes;
    };
    // The last case is the control: the same 2 MiB of zeros without a false claim must unpack,
    // which shows that the claim and not the high ratio causes the refusals.
    const Case cases[] = {
        {"1 GiB of zeros claiming 0xFFFFFFF0 packed bytes", gib, UnzipFailed, 1ull << 30},
        {"200 MiB of zeros claiming 0x7FFFFFFF packed bytes", mib200, UnzipFailed, 200 << 20},
        {"2 MiB of zeros claiming 0xFFFFFFF0 packed bytes", seal(zerosZip(2 << 20, 0xFFFFFFF0, 20000)), UnzipFailed,
         2 << 20},
        {"2 MiB of zeros as they are", seal(zerosZip(2 << 20, std::nullopt, 20000)), "", 2 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vormtest::writeFile(stored_, c.stored);
        // Writing what the packed bytes could not hold fails the call, and could not pass for a
        // refusal.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit low = saved;
        // 130 MiB leaves room for the 2 MiB target but not for the 200 MiB or 1 GiB ones.
        low.rlim_cur = 130 << 20;
        ::signal(SIGXFSZ, SIG_IGN);
        // Set after SIGXFSZ is ignored, so that a write past the limit fails with an error instead
        // of ending the process. Both are put back before the checks, as later steps write files
        // too.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        const Captured f = decompressFile(stored_, target_, true);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, SIG_DFL);
        const StreamResult s = decryptStream(c.stored, &maxEntry);
        const SourceResult source = decryptSource(c.stored, &maxEntry);
        if (c.refusal.empty()) {
            EXPECT_EQ(f.result, 0) << f.err;
            EXPECT_EQ(fs::file_size(target_), c.entryBytes);
            EXPECT_EQ(s.result, 0) << s.err;
            EXPECT_EQ(s.entry.size(), c.entryBytes);
            EXPECT_EQ(source.result, 0) << source.err;
            EXPECT_TRUE(source.entry == s.entry);
            continue;
        }
        for (const StreamResult* r : {static_cast<const StreamResult*>(&s), static_cast<const StreamResult*>(&source)}) {
            EXPECT_EQ(r->result, 46);
            EXPECT_NE(r->err.find(c.refusal), std::string::npos) << r->err;
            EXPECT_TRUE(r->entry.empty());
        }
        EXPECT_EQ(f.result, 46);
        EXPECT_NE(f.err.find(c.refusal), std::string::npos) << f.err;
        EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"stored"});
        EXPECT_TRUE(vormtest::readFile(stored_) == c.stored);
    }
}

TEST_F(Entries, ShortWriteRemovesThePartialTarget) {
    // The entry compresses far below the file size limit; writing it out hits the limit.
    const std::string stored = seal(fstest::makeZip({{"flash", std::string(1 << 20, 'f')}}));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    // 256 KiB is 262144 bytes, the count that the message below must name as written; the entry's
    // 1 MiB is its 1048576.
    low.rlim_cur = 256 << 10;
    ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const Captured c = decompress(stored);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(c.result, 46);
    EXPECT_NE(c.err.find("ERREUR_ECRITURE_FICHIER_DECOMPRESSE - -1"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("ERREUR_ECRITURE_FICHIER_DECOMPRESSE - entry does not fit its target: 262144 of 1048576 "
                         "bytes written (File too large)\n"),
              std::string::npos)
        << c.err;
    // The 256 KiB already written must be gone with the failed call, as must the archive set
    // aside.
    EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"stored"});
}

TEST_F(Entries, ClosedStandardErrorDoesNotKillTheCaller) {
    int fds[2];
    // Once the read end is closed, a write to the other end raises SIGPIPE, whose default action
    // ends the process.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Kept so that standard error can be put back before the check, whose own output would
    // otherwise go to the broken pipe.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    const auto previous = ::signal(SIGPIPE, SIG_DFL);  // a host that keeps the default action
    // The stored file is absent so that the entry has to write messages; a successful call would
    // write nothing and prove nothing.
    const int result = entries().decompressDecipherFile((dir_ / "absent").c_str(), target_.c_str());
    ::signal(SIGPIPE, previous);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(result, 46);  // still here: no SIGPIPE
}

TEST_F(Entries, FailuresGive46AndLeaveNothingBehind) {
    const std::string zip = fstest::makeZip({{"a.bin", fstest::sample(5000, 8, true)}, {"b", "x"}});
    const auto other = otherKeys(77);
    auto noIdea = keys();
    // Both values are taken out of the registry, and the message must name the key.
    noIdea.ideaKey.clear();
    noIdea.ideaIv.clear();
    struct Case {
        const char* what;
        std::string stored;
        std::string registry;  // "" keeps the test keys
        const char* message;
    };
    // In the ZIP format the CRC lies at byte 14 of the local header and 16 of the central record,
    // the uncompressed size at 22 and 24. Both copies are changed alike, so the headers agree with
    // each other and the error shows only against the data. Cutting 30 bytes removes the whole end
    // record, which takes 22 bytes when it has no comment.
    const Case cases[] = {
        {"wrong key", seal(zip, other.ideaKey, other.ideaIv), "", UnzipFailed},
        {"missing key configuration", seal(zip), kydtest::registryText(noIdea), "IDEAKey"},
        {"truncated archive", seal(zip.substr(0, zip.size() - 30)), "", UnzipFailed},
        {"corrupt archive", seal(fstest::sample(3000, 9)), "", UnzipFailed},
        {"CRC mismatch", seal(patchFirstMember(zip, 14, 16, 1)), "", UnzipFailed},
        {"empty archive", seal(fstest::makeZip({})), "", UnzipFailed},
        {"folder as first entry", seal(fstest::makeZip({{"dir/", ""}, {"a", "x"}})), "", UnzipFailed},
        {"uncompressed size too large", seal(patchFirstMember(zip, 22, 24, 10)), "", UnzipFailed},
        {"uncompressed size too small", seal(patchFirstMember(zip, 22, 24, -10)), "", UnzipFailed},
        {"empty stored file", "", "", UnzipFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the registry for this case; installKeys at the end of the pass brings the test
        // keys back for the next.
        if (!c.registry.empty()) kydtest::writeRegistry(c.registry);
        for (bool ex : {false, true}) {
            const Captured f = decompress(c.stored, ex);
            EXPECT_EQ(f.result, 46);
            EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
            EXPECT_TRUE(f.out.empty());
            EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"stored"});
        }
        // Entry [3] turns away a length of 0 before it writes any message, so the empty stored
        // file is checked through the file entries alone.
        if (!c.stored.empty()) {
            const StreamResult s = decryptStream(c.stored);
            EXPECT_EQ(s.result, 46);
            EXPECT_TRUE(s.entry.empty());
            EXPECT_NE(s.err.find(c.message), std::string::npos) << s.err;
            EXPECT_TRUE(s.out.empty());
        }
        installKeys();
    }
}

TEST_F(Entries, PathsThatCannotBeUsedGive46) {
    const std::string stored = seal(fstest::makeZip({{"a", "first"}}));
    vormtest::writeFile(stored_, stored);
    // A target in a missing folder: the temporary archive cannot be created there.
    Captured c = decompressFile(stored_, dir_ / "missing" / "flash.bin");
    EXPECT_EQ(c.result, 46);
    // The module's message comes first and has no line break, so the entry's own message follows
    // on the same line.
    EXPECT_NE(c.err.find("\t ERREUR_OUVERTURE_FICHIER_DECRYPTE ...\t --->  ERROR DecrypterFichier\n"),
              std::string::npos)
        << c.err;
    // A missing stored file.
    c = decompressFile(dir_ / "absent", target_);
    EXPECT_EQ(c.result, 46);
    EXPECT_NE(c.err.find("\t ERREUR_OPEN_CYPHERED_FILE...\n\t --->  ERROR DecrypterFichier\n"), std::string::npos);
    // Neither failure created anything: the stored file is opened before the archive is set aside,
    // so an absent one stops the call at once.
    EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{"stored"});
    // A path longer than the system allows.
    c = decompressFile(stored_, dir_ / std::string(PATH_MAX, 'x'));
    EXPECT_EQ(c.result, 46);
    EXPECT_TRUE(c.out.empty());
}

TEST_F(Entries, NothingIsWrittenThroughLinksOrLeftovers) {
    const std::string stored = seal(fstest::makeZip({{"a", "first"}}));
    vormtest::writeFile(stored_, stored);
    const fs::path victim = dir_ / "victim";
    const fs::path archive = dir_ / "flash.bin_A.zip";
    vormtest::writeFile(victim, "keep me");

    // A planted link where an earlier version set its archive aside, then a leftover file of that
    // name: neither is written through nor in the way.
    fs::create_symlink(victim, archive);
    Captured c = decompressFile(stored_, target_);
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(vormtest::readFile(target_), "first");
    // The link must still be a link: the call neither followed it nor replaced it.
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_EQ(vormtest::readFile(victim), "keep me");
    fs::remove(archive);
    vormtest::writeFile(archive, "leftover");
    fs::remove(target_);
    c = decompressFile(stored_, target_);
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(vormtest::readFile(target_), "first");
    EXPECT_EQ(vormtest::readFile(archive), "leftover");
    fs::remove(archive);
    fs::remove(target_);

    // A link as the target.
    fs::create_symlink(victim, target_);
    // The archive itself can be deciphered here; it is the unpacking step that fails on the linked
    // target, hence the message with -1 and not the one about deciphering.
    c = decompressFile(stored_, target_);
    EXPECT_EQ(c.result, 46);
    EXPECT_NE(c.err.find("ERREUR_ECRITURE_FICHIER_DECOMPRESSE - -1"), std::string::npos) << c.err;
    EXPECT_EQ(vormtest::readFile(victim), "keep me");
    // The link is still in the folder after the failure, and so is the file it points to.
    EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"flash.bin", "stored", "victim"}));
}

TEST_F(Entries, ADecodeKilledWhileItWritesLeavesNothingInTheWay) {
    const std::string entry = fstest::sample(4 << 20, 11, true);
    const std::string stored = seal(fstest::makeZip({{"flash.bin", entry}}));
    vormtest::writeFile(stored_, stored);
    // Fetched before the fork, so that the child has nothing to do but the decode.
    const auto decode = entries().decompressDecipherFile;
    // The target is a pipe read here: the decode is killed once its entry flows, halfway.
    ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
    // Opened before the child starts, so that its open for writing finds a reader. O_NONBLOCK
    // keeps this open from waiting for a writer that does not exist yet.
    const int pipe = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers a second time.
    if (child == 0) ::_exit(decode(stored_.c_str(), target_.c_str()));
    std::string read;
    char chunk[65536];
    // Stops after at least 1 MiB of the 4 MiB entry. The rest is more than the pipe holds, so the
    // child cannot have finished writing when the signal comes.
    while (read.size() < (1u << 20)) {
        struct pollfd p {pipe, POLLIN, 0};
        // The wait comes first because the descriptor does not block: a read would return at once
        // while nothing has been written. The limit of 120 seconds turns a stuck decode into a
        // failed test.
        ASSERT_EQ(::poll(&p, 1, 120000), 1) << "the decode never wrote its target";
        const ssize_t n = ::read(pipe, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        read.append(chunk, static_cast<size_t>(n));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the signal ended the child and that it had not returned by itself.
    EXPECT_TRUE(WIFSIGNALED(status));
    ::close(pipe);
    // What came through the pipe must be the beginning of the entry.
    EXPECT_TRUE(entry.compare(0, read.size(), read) == 0);
    // The name "flash.bin" is the pipe made above; the archive set aside has gone with the killed
    // process.
    EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"flash.bin", "stored"}));

    // The same target and another one decode as if nothing had happened.
    fs::remove(target_);
    for (const fs::path& target : {target_, dir_ / "other.bin"}) {
        const Captured c = decompressFile(stored_, target);
        EXPECT_EQ(c.result, 0) << c.err;
        EXPECT_TRUE(vormtest::readFile(target) == entry);
    }
    EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"flash.bin", "other.bin", "stored"}));
}

TEST_F(Entries, TwoDecodesToOneTargetAtOnceBothEndWhole) {
    // Of two decodes that overlap, each writes the target whole in turn: the last one's stays.
    const std::string first = fstest::sample(4 << 20, 12, true);
    // The lengths differ, 4 MiB against 1 MiB, so a short entry written over a long one without
    // cutting it would match neither.
    const std::string second = fstest::sample(1 << 20, 13, true);
    const fs::path storedFirst = dir_ / "first";
    const fs::path storedSecond = dir_ / "second";
    vormtest::writeFile(storedFirst, seal(fstest::makeZip({{"flash.bin", first}})));
    vormtest::writeFile(storedSecond, seal(fstest::makeZip({{"flash.bin", second}})));
    const auto decode = entries().decompressDecipherFileEx;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Releases both threads together to make the calls overlap. From the second round on, the
        // target already exists as well.
        std::latch start(2);
        // Each thread writes its own element and both are read after the joins, so no lock is
        // needed. The start value -1 is no result of an entry.
        int results[2] = {-1, -1};
        const auto run = [&](int i, const fs::path& stored) {
            start.arrive_and_wait();
            results[i] = decode(stored.c_str(), target_.c_str());
        };
        std::thread a(run, 0, storedFirst);
        std::thread b(run, 1, storedSecond);
        a.join();
        b.join();
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        const std::string written = vormtest::readFile(target_);
        // Which decode comes last is left open, so either entry is accepted as long as it is
        // whole. A failure prints the size in place of the data.
        EXPECT_TRUE(written == first || written == second) << written.size();
        EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"first", "flash.bin", "second"}));
    }
}

TEST_F(Entries, StreamArgumentsAreChecked) {
    const std::string stored = seal(fstest::makeZip({{"a", "first"}}));
    std::vector<uint8_t> data(stored.begin(), stored.end());
    uint8_t* out = nullptr;
    // An arbitrary start value: a refused call must leave it, and the null in out, as they are.
    int outLength = 7;
    const auto entry = entries().decrypt_DecompressStream;
    // Each case spoils one argument and keeps the others usable, so that a refusal can be traced
    // to that argument.
    const struct {
        const char* what;
        uint8_t* data;
        int length;
        uint8_t** out;
        int* outLength;
    } cases[] = {
        {"null buffer", nullptr, 10, &out, &outLength},
        {"length 0", data.data(), 0, &out, &outLength},
        {"negative length", data.data(), -1, &out, &outLength},
        {"no output pointer", data.data(), static_cast<int>(data.size()), nullptr, &outLength},
        {"no output length", data.data(), static_cast<int>(data.size()), &out, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two leading nulls mean no bound and no stored source, which selects the branch that
        // checks the buffer and its length.
        const Captured r = capture([&] { return entry(nullptr, nullptr, c.data, c.length, c.out, c.outLength); });
        EXPECT_EQ(r.result, 46);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 7);
    }
    // The refusals come before the deciphering, which works in place and would have changed these
    // bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), stored);  // untouched
}
