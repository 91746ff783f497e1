// Commits that survive crashes and power loss: a kill at every rename leaves the old file with
// its metadata or the new one with its own, each step is fsynced, and opening a cache finishes
// interrupted commits and removes stale temporary files. A commit that fails is undone, and one
// that finds an interrupted commit's leftovers settles them first; so does a delete, which waits
// for the folder's commits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "outside/VormFileStore/tests/GzipOnlyFactory.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"

using namespace Vorm::Fs;
namespace fs = std::filesystem;

namespace {

const std::string oldContent = "old content, stored as it is";
const std::string newContent = "new content, stored compressed";

class StoredCommitTest : public ::testing::Test {
protected:
    std::shared_ptr<FileStore> openStore() {
        auto store = CreateFileStoreObject(std::make_shared<fstest::GzipOnlyFactory>(), nullptr);
        store->AddCache("c", cache.string());
        store->SetDefaultCache("c");
        return store;
    }
    // Runs the commit child, under strace with options when they are given.
    int commit(const std::string& content, const std::string& format, const std::string& straceOptions = "") {
        std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" ";
        if (!straceOptions.empty()) command += "strace -f -qq " + straceOptions + " ";
        command += "'" VORM_COMMIT_CHILD "' '" + cache.string() + "' '" + content + "' '" + format + "' 2>/dev/null";
        return fstest::run(command);
    }
    std::string readBack() {
        auto store = openStore();
        return fstest::readAll(*OpenStoredInput(*store, FileDetails("f", "OTX"), ""));
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(cache / "OTX")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool haveStrace() { return fstest::run("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }
    // What store reads of "f" as a pair: "old" or "new" when the content (decoded as its metadata
    // says) and the metadata come from one commit, "absent" when it has neither, else what it read.
    static std::string pairOf(FileStore& store) {
        const FileDetails d("f", "OTX");
        std::string format, content;
        try {
            format = OTX::GetParameter(store.GetMetaData(d, ""), MetaData::FORMAT, OTX::StringType).String();
        } catch (const std::exception& e) {
            format = std::string("(") + e.what() + ")";
        }
        try {
            content = fstest::readAll(*OpenStoredInput(store, d, ""));
        } catch (const std::exception& e) {
            content = std::string("(") + e.what() + ")";
        }
        if (format == "" && content == oldContent) return "old";
        if (format == "GZIP" && content == newContent) return "new";
        if (format.rfind("(File not found", 0) == 0 && content.rfind("(File not found", 0) == 0) return "absent";
        return "metadata " + format + " with content " + content;
    }
    // The format in the metadata that ListFiles gives for "f", or "unlisted".
    static std::string listedFormat(FileStore& store) {
        for (const auto& file : store.ListFiles("c", "OTX"))
            if (file.Name() == "f") return OTX::GetParameter(file.GetMetaData(), MetaData::FORMAT, 0).ToString().String();
        return "unlisted";
    }

    vormtest::TempDir root;
    fs::path cache = root / "cache";
};

}  // namespace

TEST_F(StoredCommitTest, KillAtEveryRenameLeavesTheOldOrTheNewFile) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    bool sawOld = false, sawNew = false, completed = false;
    for (int n = 1; n <= 12 && !completed; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        const int status = commit(
            newContent, "GZIP", "-o /dev/null -e trace=rename -e inject=rename:signal=KILL:when=" + std::to_string(n));
        completed = status == 0;
        std::string content;
        ASSERT_NO_THROW(content = readBack());
        EXPECT_TRUE(content == oldContent || content == newContent) << content;
        (content == oldContent ? sawOld : sawNew) = true;
        // Opening the cache has finished or undone the commit: nothing of it is left over.
        EXPECT_EQ(entries(), (std::vector<std::string>{".meta-f", "f"}));
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

// The temporary files are fsynced before they are renamed, the folder after the last rename.
TEST_F(StoredCommitTest, CommitIsDurable) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    ASSERT_EQ(commit(oldContent, ""), 0);
    const fs::path log = root / "strace.log";
    ASSERT_EQ(commit(newContent, "GZIP", "-y -e trace=fsync,rename -o '" + log.string() + "'"), 0);
    std::ifstream in(log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
        if (line.find("fsync(") != std::string::npos || line.find("rename(") != std::string::npos)
            calls.push_back(line);
    const std::string folder = (cache / "OTX").string();
    std::size_t firstRename = calls.size(), lastRename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].find("rename(") != std::string::npos) {
            firstRename = std::min(firstRename, i);
            lastRename = i;
        }
    ASSERT_LT(firstRename, calls.size());
    int temporariesSynced = 0;
    for (std::size_t i = 0; i < firstRename; ++i)
        if (calls[i].find("/.tmp-") != std::string::npos) ++temporariesSynced;
    EXPECT_EQ(temporariesSynced, 2);  // content and metadata
    bool folderSynced = false;
    for (std::size_t i = lastRename + 1; i < calls.size(); ++i)
        if (calls[i].find("fsync(") != std::string::npos && calls[i].find("<" + folder + ">") != std::string::npos)
            folderSynced = true;
    EXPECT_TRUE(folderSynced) << vormtest::readFile(log);
    EXPECT_EQ(readBack(), newContent);
}

// Without strace: the states a crash can leave, finished or undone when the cache is opened.
TEST_F(StoredCommitTest, OpeningACacheFinishesInterruptedCommits) {
    fs::create_directories(cache / "OTX");
    const auto put = [&](const std::string& name, const std::string& text) {
        vormtest::writeFile(cache / "OTX" / name, text);
    };
    put("a", "old a");
    put(".meta-a", "{}");
    put(".newmeta-a", R"({"n":1})");  // metadata only: the commit had not been decided
    put("b", "old b");
    put(".meta-b", "{}");
    put(".newmeta-b", R"({"n":2})");  // both: decided
    put(".newdata-b", "new b");
    put("c", "old c");
    put(".meta-c", R"({"n":3})");  // metadata done, content still pending
    put(".newdata-c", "new c");
    put(".tmp-AbC123", "stale");
    put(".tmp-notours", "kept");
    auto store = openStore();
    EXPECT_EQ(entries(), (std::vector<std::string>{".meta-a", ".meta-b", ".meta-c", ".tmp-notours", "a", "b", "c"}));
    const auto read = [&](const std::string& name) {
        return std::make_pair(fstest::readAll(*store->OpenInput(FileDetails(name, "OTX"), "")),
                              store->GetMetaData(FileDetails(name, "OTX"), "").ToJSON().String());
    };
    EXPECT_EQ(read("a"), std::make_pair(std::string("old a"), std::string("{}")));
    EXPECT_EQ(read("b"), std::make_pair(std::string("new b"), std::string(R"({"n":2})")));
    EXPECT_EQ(read("c"), std::make_pair(std::string("new c"), std::string(R"({"n":3})")));
}

// A temporary file that a writer still holds survives another store opening the cache; one
// that a killed upload left behind does not.
TEST_F(StoredCommitTest, OnlyStaleTemporaryFilesAreRemoved) {
    auto writer = openStore();
    auto output = writer->OpenOutput(FileDetails("live", "OTX"), "");
    *output << "being written";
    vormtest::writeFile(cache / "OTX" / ".tmp-Stale1", "left by a killed upload");
    openStore();
    std::vector<std::string> temporaries;
    for (const auto& name : entries())
        if (name.rfind(".tmp-", 0) == 0) temporaries.push_back(name);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_NE(temporaries[0], ".tmp-Stale1");
    CloseStream(*output);
    EXPECT_EQ(fstest::readAll(*writer->OpenInput(FileDetails("live", "OTX"), "")), "being written");
}

// Once its metadata is replaced a commit is decided: an I/O error at the content's rename or at the
// folder's last sync is reported as success, and the change stands when the cache is reopened.
TEST_F(StoredCommitTest, AFailureAfterTheDecidedPointStillSucceeds) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    fs::remove_all(cache);
    ASSERT_EQ(commit(oldContent, ""), 0);
    const fs::path log = root / "fsync.log";
    ASSERT_EQ(commit(newContent, "GZIP", "-e trace=fsync -o '" + log.string() + "'"), 0);
    std::ifstream in(log);
    int fsyncs = 0;  // the last one syncs the folder after the content's rename
    for (std::string line; std::getline(in, line);)
        if (line.find("fsync(") != std::string::npos) ++fsyncs;
    ASSERT_GT(fsyncs, 0);
    const struct {
        std::string call;
        int when;
    } failures[] = {{"rename", 4}, {"fsync", fsyncs}};
    for (const auto& failure : failures) {
        SCOPED_TRACE("failed at " + failure.call + " " + std::to_string(failure.when));
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        EXPECT_EQ(commit(newContent, "GZIP",
                         "-o /dev/null -e trace=" + failure.call + " -e inject=" + failure.call +
                             ":error=EIO:when=" + std::to_string(failure.when)),
                  0);
        EXPECT_EQ(readBack(), newContent);
        EXPECT_EQ(entries(), (std::vector<std::string>{".meta-f", "f"}));
    }
}

// A commit that fails before its metadata is replaced (an I/O error at each of its first three
// renames) is undone at once: reopening the cache never finishes it.
TEST_F(StoredCommitTest, AFailedCommitIsNeverFinishedLater) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("failed at rename " + std::to_string(n));
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        EXPECT_EQ(commit(newContent, "GZIP", "-o /dev/null -e trace=rename -e inject=rename:error=EIO:when=" +
                                                 std::to_string(n)),
                  1);
        EXPECT_EQ(entries(), (std::vector<std::string>{".meta-f", "f"}));
        EXPECT_EQ(readBack(), oldContent);
    }
}

// Leftovers of an interrupted commit that a later writer finds are settled before its own commit,
// so that opening the cache afterwards never puts the older change over the acknowledged one.
TEST_F(StoredCommitTest, AnAcknowledgedWriteIsNeverUndoneByOlderLeftovers) {
    auto store = openStore();
    const FileDetails d("f", "OTX");
    const auto write = [&](const std::string& content) {
        auto out = store->OpenOutput(d, "");
        *out << content;
        CloseStream(*out);
    };
    write("first");
    vormtest::writeFile(cache / "OTX" / ".newdata-f", "interrupted");  // its metadata was already replaced
    write("acknowledged");
    EXPECT_EQ(fstest::readAll(*store->OpenInput(d, "")), "acknowledged");
    EXPECT_EQ(fstest::readAll(*openStore()->OpenInput(d, "")), "acknowledged");
    EXPECT_EQ(entries(), (std::vector<std::string>{"f"}));
}

// A delete settles what an interrupted commit of its name left first, so that reopening the
// cache never brings the deleted file back.
TEST_F(StoredCommitTest, ADeleteIsNeverUndoneByOlderLeftovers) {
    const struct {
        std::string state;
        bool stored;  // "f" and ".meta-f" exist besides the leftovers
        std::vector<std::string> leftovers;
    } cases[] = {
        {"content pending", true, {".newdata-f"}},
        {"decided", true, {".newmeta-f", ".newdata-f"}},
        {"not decided", true, {".newmeta-f"}},
        {"decided, first version", false, {".newmeta-f", ".newdata-f"}},
    };
    const FileDetails d("f", "OTX");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        fs::remove_all(cache);
        fs::create_directories(cache / "OTX");
        auto store = openStore();
        if (c.stored) {
            vormtest::writeFile(cache / "OTX" / "f", "old");
            vormtest::writeFile(cache / "OTX" / ".meta-f", "{}");
        }
        for (const auto& name : c.leftovers)
            vormtest::writeFile(cache / "OTX" / name, name == ".newmeta-f" ? "{}" : "new");
        ASSERT_NO_THROW(store->DeleteFile(d, ""));
        EXPECT_EQ(entries(), std::vector<std::string>{});
        EXPECT_THROW(openStore()->OpenInput(d, ""), std::runtime_error);
        EXPECT_EQ(entries(), std::vector<std::string>{});
    }
}

// A delete waits for a commit in progress in the same folder (here: its lock, held by the test),
// so it never runs between a commit's renames.
TEST_F(StoredCommitTest, ADeleteWaitsForTheFoldersCommitLock) {
    auto store = openStore();
    const FileDetails d("f", "OTX");
    auto out = store->OpenOutput(d, "");
    *out << "stored";
    CloseStream(*out);
    const vorm::platform::UniqueFd folder(::open((cache / "OTX").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    std::atomic<pid_t> deleter{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        deleter = static_cast<pid_t>(::syscall(SYS_gettid));
        try {
            store->DeleteFile(d, "");
        } catch (const std::exception&) {
        }
        done = true;
    });
    // Blocked in flock, or finished without waiting (the fault).
    const auto inFlock = [&] {
        if (deleter == 0) return false;
        std::ifstream in("/proc/self/task/" + std::to_string(deleter.load()) + "/syscall");
        long number = -1;
        return static_cast<bool>(in >> number) && number == SYS_flock;
    };
    const bool waited = vormtest::waitFor([&] { return done || inFlock(); });
    const bool deletedWithoutLock = done.load();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(deletedWithoutLock);
    if (!deletedWithoutLock) {
        EXPECT_EQ(fstest::readAll(*store->OpenInput(d, "")), "stored");
    }
    ::flock(folder.get(), LOCK_UN);
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

// A store that was open before a writer in another process was killed at one of the renames of
// its commit reads the content and the metadata of one commit, and lists that metadata: the
// reader settles the interrupted commit first, as recovery would.
TEST_F(StoredCommitTest, ARunningReaderSeesOneCommitAfterAWriterWasKilled) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("killed at rename " + std::to_string(n));
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        auto reader = openStore();
        EXPECT_EQ(pairOf(*reader), "old");
        EXPECT_NE(commit(newContent, "GZIP", "-o /dev/null -e trace=rename -e inject=rename:signal=KILL:when=" +
                                                 std::to_string(n)),
                  0);
        const std::string seen = pairOf(*reader);
        EXPECT_TRUE(seen == "old" || seen == "new") << seen;
        EXPECT_EQ(listedFormat(*reader), seen == "new" ? "GZIP" : "");
        EXPECT_EQ(pairOf(*openStore()), seen);  // recovery agrees
    }
}

// Leftovers that a killed writer or a killed delete left in a cache that a store already has
// open: what that store reads and lists is one commit's pair, or nothing.
TEST_F(StoredCommitTest, ARunningReaderSettlesLeftoversOfItsName) {
    const struct {
        std::string state;
        std::vector<std::pair<std::string, std::string>> files;  // written after the store opened
        std::string seen;
    } cases[] = {
        {"metadata pending, not decided", {{".newmeta-f", R"({"format":"GZIP"})"}}, "old"},
        {"decided", {{".newmeta-f", R"({"format":"GZIP"})"}, {".newdata-f", "gzip"}}, "new"},
        {"content pending", {{".meta-f", R"({"format":"GZIP"})"}, {".newdata-f", "gzip"}}, "new"},
        {"delete interrupted", {{"f", ""}, {".meta-f", R"({"format":""})"}}, "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        const fs::path gzipped = root / "new.gz";
        ASSERT_EQ(commit(newContent, "GZIP"), 0);
        fs::copy_file(cache / "OTX" / "f", gzipped, fs::copy_options::overwrite_existing);
        ASSERT_EQ(commit(oldContent, ""), 0);
        auto reader = openStore();
        for (const auto& [name, text] : c.files) {
            if (name == "f") {
                fs::remove(cache / "OTX" / "f");  // the delete removed the content only
            } else if (text == "gzip") {
                fs::copy_file(gzipped, cache / "OTX" / name);
            } else {
                vormtest::writeFile(cache / "OTX" / name, text);
            }
        }
        EXPECT_EQ(pairOf(*reader), c.seen);
        EXPECT_EQ(listedFormat(*reader), c.seen == "new" ? "GZIP" : c.seen == "old" ? "" : "unlisted");
        openStore();
        const std::vector<std::string> none, stored{".meta-f", "f"};
        EXPECT_EQ(entries(), c.seen == "absent" ? none : stored);
    }
}

// A delete killed between its two removals: the content is gone first, and the metadata left
// behind is absent for a store that was already open and removed when a cache is opened.
TEST_F(StoredCommitTest, ADeleteKilledBetweenItsRemovalsLeavesNoMetadata) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("killed at removal " + std::to_string(n));
        fs::remove_all(cache);
        ASSERT_EQ(commit(oldContent, ""), 0);
        auto reader = openStore();
        const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" strace -f -qq -o /dev/null "
                                    "-e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL:when=" +
                                    std::to_string(n) + " '" VORM_COMMIT_CHILD "' '" + cache.string() +
                                    "' x x --delete 2>/dev/null";
        EXPECT_NE(fstest::run(command), 0);
        const std::string seen = pairOf(*reader);
        EXPECT_EQ(seen, n == 1 ? "old" : "absent");
        EXPECT_EQ(listedFormat(*reader), n == 1 ? "" : "unlisted");
        openStore();
        const std::vector<std::string> none, stored{".meta-f", "f"};
        EXPECT_EQ(entries(), n == 1 ? stored : none);
    }
}

// A writer whose lock on its new temporary file comes late (its flock delayed by a second):
// another store opening the cache meanwhile never removes the file, and the commit succeeds.
TEST_F(StoredCommitTest, RecoveryNeverRemovesATemporaryFileItsWriterHasNotLockedYet) {
    if (!haveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
    ASSERT_EQ(commit(oldContent, ""), 0);  // the folder exists: the writer's first two flocks recover
    int status = -1;
    std::atomic<bool> writerEnded{false};
    std::thread writer([&] {
        // The seccomp filter stops the child only at its flocks, not at each of its hundreds of
        // other calls (a delay is injected there as well; a signal would not be).
        status = commit(newContent, "GZIP",
                        "--seccomp-bpf -o /dev/null -e trace=flock -e inject=flock:delay_enter=1000000:when=3..4");
        writerEnded = true;
    });
    const auto temporaryMade = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(cache / "OTX", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind(".tmp-", 0) == 0) return true;
        return false;
    };
    // The file stays unlocked for a second once made, however long the child takes to get there;
    // the writer always ends (a hang would meet the join below and the test's time limit).
    bool made = false;
    vormtest::waitFor([&] { return (made = temporaryMade()) || writerEnded; }, std::chrono::hours(1));
    openStore();  // recovers the folder while the writer has made its file
    writer.join();
    ASSERT_TRUE(made) << "the writer ended with " << status;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readBack(), newContent);
}

// "ListFiles" and "GetMetaData" while another writer deletes and stores names again: a name is
// listed or read with its metadata (every one is stored with some), never without it after its
// files vanished and came back between the reads of its metadata and its content.
TEST_F(StoredCommitTest, AListingNeverShowsANameWhoseFilesADeleteRemoved) {
    auto writerStore = openStore();
    auto listerStore = openStore();
    constexpr int Names = 20;
    const auto store = [&](int i) {
        const FileDetails d("n" + std::to_string(i), "OTX");
        auto out = writerStore->OpenOutput(d, "");
        writerStore->SetMetaData(COtxMap({{COtxString(MetaData::FORMAT), COtxString("")}}), d, "");
        *out << "content " << i;
        CloseStream(*out);
    };
    for (int i = 0; i < Names; ++i) store(i);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 8; ++round)
            for (int i = 0; i < Names; ++i) {
                writerStore->DeleteFile(FileDetails("n" + std::to_string(i), "OTX"), "");
                store(i);
            }
        done = true;
    });
    int listings = 0, withoutMetadata = 0, readWithoutMetadata = 0;
    while (!done || listings == 0) {
        for (const auto& file : listerStore->ListFiles("c", "OTX"))
            if (file.GetMetaData() == COtxMap()) ++withoutMetadata;
        const FileDetails d("n" + std::to_string(listings % Names), "OTX");
        try {
            if (listerStore->GetMetaData(d, "") == COtxMap()) ++readWithoutMetadata;
        } catch (const std::exception&) {
            // Deleted at that moment.
        }
        ++listings;
    }
    writer.join();
    EXPECT_EQ(withoutMetadata, 0) << "in " << listings << " listings";
    EXPECT_EQ(readWithoutMetadata, 0) << "in " << listings << " reads";
}
