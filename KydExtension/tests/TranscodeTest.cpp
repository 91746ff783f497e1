// Transcoding stored flashware with the real flashware library and the suite's stream factory, on
// both decoding paths; failures leave the stored file as it was; the per-file lock keeps
// transcodings and transfers of one file apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "KydExtension/PrivateScratch.h"
#include "KydExtension/StoredFileLock.h"
#include "KydExtension/TranscodeRUVEXFlashware.h"
#include "KydExtension/TransferManager.h"
#include "KydExtension/tests/FolderDevice.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredCommit.h"
#include "outside/VormFileStore/ZipContent.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using Vorm::Fs::FileDetails;
namespace Formats = Vorm::Fs::Formats;

// Most cases compare their result with these bytes as a whole, so flashware that is cut, changed
// or still enciphered fails the comparison.
const std::string Flashware = fstest::sample(150000, 11);

// The delivered form: the flashware as the first entry of an enciphered ZIP archive.
std::string ruvex(const std::string& flashware) {
    // The order counts: a transcoding keeps the first entry, flash.bin. The readme.txt behind it
    // shows that a further entry is not carried over.
    return quendatest::seal(fstest::makeZip({{"flash.bin", flashware}, {"readme.txt", "second"}}));
}

// Polls until the condition holds and gives up with false after 30 seconds, so a thread that never
// gets there fails a test instead of hanging it. The condition is tested before the clock, so one
// that already holds succeeds at once.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Gives each test an emptied cache with a store opened on it. Files go in through put; stored
// reads them back raw and decoded reads them through a decoder, so a test can tell what lies on
// disk from what it means.
class Transcode : public ::testing::Test {
protected:
    void SetUp() override {
        quendatest::installKeys();
        // Emptied before the store is opened: tests compare the whole set of cache files, and a
        // leftover of an earlier test would break that.
        fs::remove_all(kyd::ExternalCacheFolder());
        store = kyd::OpenExternalCache();
    }

    void put(const FileDetails& file, const std::string& bytes) {
        auto out = store->OpenOutput(file, kyd::ExternalCacheName);
        out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed explicitly, so the file is finished before its metadata is set and before a test
        // reads it back.
        Vorm::Fs::CloseStream(*out);
        COtxValue meta = COtxMap();
        // The value carries the file's name, here "delivered fw.ruvex", so a transcoding that
        // loses or replaces the metadata shows up in the comparison.
        meta.Map()[COtxString("origin")] = COtxString("delivered " + file.Name());
        store->SetMetaData(meta, file, kyd::ExternalCacheName);
    }
    std::string stored(const FileDetails& file) {
        return fstest::readAll(*store->OpenInput(file, kyd::ExternalCacheName));
    }
    std::string decoded(const FileDetails& file, const std::string& format) {
        return fstest::readAll(*store->DecodeInput(store->OpenInput(file, kyd::ExternalCacheName), format));
    }
    // Every regular file in the cache, relative.
    std::set<std::string> cacheFiles() {
        std::set<std::string> files;
        // The walk goes into subfolders, so a file left in a scratch folder would be listed too.
        // An empty folder would not.
        for (const auto& entry : fs::recursive_directory_iterator(kyd::ExternalCacheFolder()))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), kyd::ExternalCacheFolder()).string());
        return files;
    }

    std::shared_ptr<Vorm::Fs::FileStore> store;
    const FileDetails file{"fw.ruvex", "FILE"};
};

TEST_F(Transcode, EncZipPacksTheFlashwareUnderTheFilesNameOnBothPaths) {
    // The limit is the stored size up to which decoding stays in memory. With 0 the delivered file
    // is above it and goes through files.
    for (const std::uint64_t limit : {kyd::TranscodeRUVEXFlashware::InMemoryLimit, std::uint64_t{0}}) {
        // Stored anew in each pass, because the pass before replaced the file with its own result.
        put(file, ruvex(Flashware));
        const COtxValue meta = store->GetMetaData(file, kyd::ExternalCacheName);
        kyd::TranscodeRUVEXFlashware method(quendatest::entries(), limit);
        method.TranscodeFlashwareFile(file, "ENC:ZIP");

        // Takes off the cipher alone, which leaves the ZIP archive to be listed.
        const auto archive = decoded(file, Formats::IDEAENC);
        std::istringstream in(archive, std::ios::binary);
        const auto members = Vorm::Fs::ZipContent::GetFileStreams(in);
        ASSERT_EQ(members.size(), 1u) << limit;
        // The entry bears the stored file's name, not the flash.bin it had in the delivered
        // archive, and has an empty category.
        EXPECT_EQ(members.begin()->first, FileDetails("fw.ruvex", "")) << limit;
        EXPECT_EQ(fstest::readAll(*members.begin()->second), Flashware) << limit;
        EXPECT_EQ(decoded(file, "ENC:ZIP"), Flashware) << limit;  // as the runtime reads packed flashware
        EXPECT_EQ(store->GetMetaData(file, kyd::ExternalCacheName), meta) << limit;
        EXPECT_EQ(cacheFiles(), (std::set<std::string>{"FILE/fw.ruvex", "FILE/.meta-fw.ruvex"})) << limit;
    }
}

TEST_F(Transcode, LayersApplyInOrderEachOverTheBytesBeforeIt) {
    // Targets apply from left to right, so the decoders run the other way: "IDEA|GZIP" enciphers
    // and then packs, and reading back starts with GZIP. An empty target, alone or after a bar,
    // adds no layer; with "" the flashware is stored plain.
    const struct {
        std::string targets;
        std::vector<std::string> decoders;  // applied in this order to get the flashware back
    } cases[] = {
        {"", {}},
        {"IDEA", {Formats::IDEAENC}},
        {"DEFAULT", {Formats::DEFAULTENC}},
        {"IDEA|GZIP", {Formats::GZIP, Formats::IDEAENC}},
        {"ENC:ZIP|GZIP", {Formats::GZIP, "ENC:ZIP"}},
        {"GZIP|", {Formats::GZIP}},
    };
    for (const auto& c : cases) {
        put(file, ruvex(Flashware));
        for (const std::uint64_t limit : {kyd::TranscodeRUVEXFlashware::InMemoryLimit, std::uint64_t{0}}) {
            // The first pass has replaced the delivered file, so the pass through files needs it
            // again.
            if (limit == 0) put(file, ruvex(Flashware));
            kyd::TranscodeRUVEXFlashware(quendatest::entries(), limit).TranscodeFlashwareFile(file, c.targets);
            std::string bytes = stored(file);
            // Each turn removes the outermost layer that is left. With no decoders the stored
            // bytes themselves must be the flashware.
            for (const std::string& format : c.decoders)
                bytes = fstest::readAll(*store->DecodeInput(fstest::input(bytes), format));
            EXPECT_EQ(bytes, Flashware) << c.targets << " " << limit;
        }
        EXPECT_EQ(cacheFiles(), (std::set<std::string>{"FILE/fw.ruvex", "FILE/.meta-fw.ruvex"})) << c.targets;
    }
}

TEST_F(Transcode, FailuresLeaveTheStoredFileAsItWas) {
    put(file, ruvex(Flashware));
    // Not an enciphered archive at all, whereas "empty" below deciphers well but has no first
    // entry to keep.
    put(FileDetails("garbage", "FILE"), std::string(4096, 'x'));
    put(FileDetails("empty", "FILE"), quendatest::seal(fstest::makeZip({})));
    // Unknown formats stand both alone and behind a valid layer, so a layer that could be applied
    // must not reach the stored file either. "../FILE/fw.ruvex" in FILE and "FILE/fw.ruvex" in "."
    // would lead to the existing file if simply joined to the cache folder, yet must fail.
    const struct {
        FileDetails file;
        std::string targets;
    } cases[] = {
        {FileDetails("garbage", "FILE"), "ENC:ZIP"},
        {FileDetails("empty", "FILE"), "IDEA"},
        {file, "BOGUS"},
        {file, "IDEA|BOGUS"},
        {file, "ENC:ZIP|PDX"},
        {FileDetails("missing", "FILE"), "IDEA"},
        {FileDetails("../FILE/fw.ruvex", "FILE"), "IDEA"},
        {FileDetails("..", "FILE"), "IDEA"},
        {FileDetails("fw.ruvex", "../caches/external/FILE"), "IDEA"},
        {FileDetails("FILE/fw.ruvex", "."), "IDEA"},
        {FileDetails("fw.ruvex", ""), "IDEA"},
    };
    for (const std::uint64_t limit : {kyd::TranscodeRUVEXFlashware::InMemoryLimit, std::uint64_t{0}}) {
        // One object serves all the cases, several of them on the same file: a failure that kept
        // the file's lock would block the next case.
        kyd::TranscodeRUVEXFlashware method(quendatest::entries(), limit);
        for (const auto& c : cases) {
            // Taken before each case, so a stray or missing file is pinned on the case that caused
            // it.
            const std::set<std::string> before = cacheFiles();
            const std::string bytes = stored(file);
            // Classes derived from std::runtime_error pass as well; another exception type fails
            // the case.
            EXPECT_THROW(method.TranscodeFlashwareFile(c.file, c.targets), std::runtime_error)
                << c.file.Name() << " " << c.targets << " " << limit;
            // This checks fw.ruvex whichever file the case names; the garbage file is compared
            // after the loops.
            EXPECT_EQ(stored(file), bytes) << c.file.Name();
            EXPECT_EQ(cacheFiles(), before) << c.file.Name();
        }
    }
    EXPECT_EQ(stored(file), ruvex(Flashware));
    EXPECT_EQ(stored(FileDetails("garbage", "FILE")), std::string(4096, 'x'));
}

TEST_F(Transcode, TheRequestAnswersAnEmptyMapOrFailsWithTheText) {
    put(file, ruvex(Flashware));
    kyd::TranscodeRUVEXFlashware method(quendatest::entries());
    const auto parameters = [](const std::string& name, const std::string& targets) {
        COtxValue p = COtxMap();
        p.Map()[COtxString("sourceFileName")] = COtxString(name);
        p.Map()[COtxString("sourceFileCategory")] = COtxString("FILE");
        p.Map()[COtxString("targetTranscodeFormat")] = COtxString(targets);
        return p;
    };
    EXPECT_EQ(method.NativeMethod("TranscodeRUVEXFlashware", COtxInt(1, 2), parameters("fw.ruvex", "IDEA")), COtxMap());
    try {
        // After the first request the stored file deciphers to bare flashware, no longer an
        // archive. The text expected here therefore also shows that the unknown format is reported
        // ahead of any unpacking error.
        method.NativeMethod("TranscodeRUVEXFlashware", COtxInt(2, 2), parameters("fw.ruvex", "BOGUS"));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported encoding format: BOGUS");
    }
}

// Runs work on a thread while the test holds the file's lock: the work waits at the lock, having
// touched nothing, and completes once the lock is released.
void runBlockedByLock(const FileDetails& file, const std::function<void()>& work,
                      const std::function<void()>& whileBlocked) {
    // Optional, so that the lock can be released in the middle of the function while the worker is
    // still running.
    std::optional<kyd::StoredFileLock> held(file);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    // Without this wait, done could be false merely because the thread had not started. It is an
    // EXPECT, as leaving here with the thread unjoined would end the process.
    EXPECT_TRUE(waitUntil([&] { return kyd::StoredFileLock::Waiting(file) == 1; }));
    EXPECT_FALSE(done);
    whileBlocked();
    // Must come before the join, which would otherwise wait for a worker that waits for this lock.
    held.reset();
    worker.join();
    EXPECT_TRUE(done);
}

TEST_F(Transcode, TranscodingsAndTransfersOfOneFileNeverOverlap) {
    // An archive within the delivered archive: one transcoding to IDEA leaves the inner archive
    // enciphered, a second one leaves the content of a.txt.
    put(file, ruvex(fstest::makeZip({{"a.txt", "a"}})));
    const std::string delivered = stored(file);
    kyd::TranscodeRUVEXFlashware method(quendatest::entries());
    runBlockedByLock(
        file, [&] { method.TranscodeFlashwareFile(file, "IDEA"); },
        [&] {
            EXPECT_EQ(stored(file), delivered);
            EXPECT_EQ(cacheFiles(), (std::set<std::string>{"FILE/fw.ruvex", "FILE/.meta-fw.ruvex"}));
        });
    EXPECT_EQ(decoded(file, Formats::IDEAENC), fstest::makeZip({{"a.txt", "a"}}));

    // The transfer manager takes the same lock for the file.
    put(file, delivered);
    vormtest::TempDir volume;
    // Declared before the manager that gets its address, so it is destroyed after it.
    kydtest::FolderDevice device(volume.path().string());
    kyd::CTransferManager manager(&device, quendatest::entries());
    // Written by the worker and read after its join, so it needs no atomic.
    bool transferred = false;
    runBlockedByLock(
        file, [&] { transferred = manager.performsTransferToUSBDevice("fw.ruvex"); },
        [&] { EXPECT_TRUE(fs::is_empty(volume.path())); });
    EXPECT_TRUE(transferred);
    EXPECT_EQ(vormtest::readFile(volume.path() / "a.txt"), "a");

    // Two transcodings at once run one after the other: the factory's IDEA is the delivered
    // cipher, so the second deciphers the first's result and keeps its first entry, "a.txt".
    // Overlapping, both would have read the delivered file and left the inner archive.
    put(file, delivered);
    std::vector<std::thread> both;
    // Both threads share one method object, so it too must stand being called at the same time.
    for (int i = 0; i < 2; ++i) both.emplace_back([&] { method.TranscodeFlashwareFile(file, "IDEA"); });
    for (auto& t : both) t.join();
    EXPECT_EQ(decoded(file, Formats::IDEAENC), "a");
}

TEST(ScratchFolder, IsPrivateHeldWhileUsedAndGoneAfterward) {
    vormtest::TempDir parent;
    std::filesystem::path made;
    {
        // The inner scope ends the folder's life before the last check, which expects its
        // destructor to have removed it.
        const kyd::ScratchFolder scratch(parent.path().string());
        made = scratch.path();
        EXPECT_EQ(made.filename().string().rfind(".scratch-", 0), 0u);
        EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all);
        EXPECT_TRUE(Vorm::Fs::HeldByWriter(made));
        // Gives the destructor a folder that is not empty to remove.
        vormtest::writeFile(made / "decoded", "plain");
        // The name matches the prefix being swept, so the hold is what keeps the folder.
        kyd::RemoveStaleScratch(parent.path(), kyd::ScratchFolderPrefix);  // held: left alone
        EXPECT_TRUE(std::filesystem::exists(made / "decoded"));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
