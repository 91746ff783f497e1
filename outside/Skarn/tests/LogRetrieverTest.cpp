#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogRetriever.h"
#include "outside/Skarn/tests/SkarnFixture.h"
#include "testsupport/TestEnv.h"

namespace skarntest {
namespace {

using Vorm::CLog;
using Batches = std::vector<std::vector<std::string>>;

// Every batch up to and including the first empty one.
Batches drain(Vorm::LogRetriever& retriever, int32_t batchSize) {
    Batches batches;
    for (int i = 0; i < 1000; ++i) {
        batches.push_back(retriever.GetEntries(batchSize));
        if (batches.back().empty()) break;
    }
    return batches;
}

// Binds a file that the caller opened for appending (write-only), as the programs do, and fills
// it with raw text.
class RetrieverTest : public SkarnTest {
protected:
    void bindRaw(const std::string& text) {
        file_ = std::fopen((dir / "raw.log").c_str(), "ae");
        ASSERT_NE(file_, nullptr);
        std::fputs(text.c_str(), file_);
        CLog::SetPipe(Vorm::logAPP, file_, "");
    }
    void TearDown() override {
        SkarnTest::TearDown();
        if (file_) std::fclose(file_);
    }
    // Text written to the bound file as another writer would.
    void append(const std::string& text) {
        std::fputs(text.c_str(), file_);
        std::fflush(file_);
    }
    std::string content() const { return vormtest::readFile(dir / "raw.log"); }
    FILE* file_ = nullptr;
};

std::string numbered(const std::string& prefix, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

TEST_F(RetrieverTest, EntriesComeInBatchesOfTheLastMaxEntriesLines) {
    bindRaw("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n");
    const std::vector<std::string> all = {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"};
    const struct {
        int32_t maxEntries;
        int32_t batchSize;
        Batches expected;
    } cases[] = {
        {-1, 3, {{"l0", "l1", "l2"}, {"l3", "l4", "l5"}, {"l6", "l7", "l8"}, {"l9"}, {}}},
        {4, 3, {{"l6", "l7", "l8"}, {"l9"}, {}}},
        {10, 10, {all, {}}},
        {25, 100, {all, {}}},
        {0, 5, {{}}},
        {1, 1, {{"l9"}, {}}},
        {-1, 0, {all, {}}},
        {-7, -5, {all, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("maxEntries " + std::to_string(c.maxEntries) + ", batch " + std::to_string(c.batchSize));
        auto retriever = CLog::GetLogRetriever(Vorm::logAPP, c.maxEntries);
        EXPECT_EQ(drain(*retriever, c.batchSize), c.expected);
    }
}

TEST_F(RetrieverTest, EntriesKeepEmptyLinesLongLinesAndAnUnendedLastLine) {
    const std::string longLine(200000, 'z');  // longer than one read chunk
    bindRaw("first\n\n" + longLine + "\nlast without line feed");
    EXPECT_EQ(drain(*CLog::GetLogRetriever(Vorm::logAPP, -1), 10),
              (Batches{{"first", "", longLine, "last without line feed"}, {}}));
    EXPECT_EQ(drain(*CLog::GetLogRetriever(Vorm::logAPP, 2), 10), (Batches{{longLine, "last without line feed"}, {}}));
}

TEST_F(RetrieverTest, LastLinesAreFoundAcrossManyChunks) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "entry " + std::to_string(i) + "\n";
    bindRaw(text);
    auto retriever = CLog::GetLogRetriever(Vorm::logAPP, 20001);
    int expected = 9999;
    for (auto batch = retriever->GetEntries(777); !batch.empty(); batch = retriever->GetEntries(777))
        for (const auto& entry : batch) ASSERT_EQ(entry, "entry " + std::to_string(expected++));
    EXPECT_EQ(expected, 30000);
}

TEST_F(RetrieverTest, ReadsTheLogAsItWasWhenTheRetrieverWasMade) {
    bindRaw("a\nb\n");
    auto before = CLog::GetLogRetriever(Vorm::logAPP, -1);
    VORM_LOG(Vorm::logERROR, "f") << "later";
    EXPECT_EQ(drain(*before, 10), (Batches{{"a", "b"}, {}}));
}

TEST_F(RetrieverTest, ClearingWhileReadingEndsTheReadCleanly) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "entry " + std::to_string(i) + "\n";  // several chunks
    bindRaw(text);
    auto retriever = CLog::GetLogRetriever(Vorm::logAPP, -1);
    EXPECT_EQ(retriever->GetEntries(1), std::vector<std::string>{"entry 0"});
    CLog::Clear(Vorm::logAPP);
    int next = 1;
    for (auto batch = retriever->GetEntries(100); !batch.empty(); batch = retriever->GetEntries(100))
        for (const auto& entry : batch) ASSERT_EQ(entry, "entry " + std::to_string(next++));
    EXPECT_LT(next, 20000) << "what was cleared is not read";
    EXPECT_TRUE(CLog::GetLogRetriever(Vorm::logAPP, -1)->GetEntries(10).empty());
}

// A log emptied and written anew while it is read holds other lines where the rest of the read
// would be: none of them is handed out (a clearing read would leave them in the file and the next
// read would hand them out again), and a clearing read deletes nothing.
TEST_F(RetrieverTest, ALogClearedAndWrittenAnewWhileReadIsNotReadOn) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "entry " + std::to_string(i) + "\n";  // several chunks
    const std::string anew = numbered("fresh ", 0, 30000);                   // beyond the old end
    for (const auto retrieval : {CLog::Retrieval::Read, CLog::Retrieval::ReadAndClear}) {
        SCOPED_TRACE(retrieval == CLog::Retrieval::Read ? "read" : "read and clear");
        bindRaw(text);
        auto retriever = CLog::GetLogRetriever(Vorm::logAPP, -1, retrieval);
        EXPECT_EQ(retriever->GetEntries(1), std::vector<std::string>{"entry 0"});
        CLog::Clear(Vorm::logAPP);
        append(anew);
        int next = 1;
        for (auto batch = retriever->GetEntries(100); !batch.empty(); batch = retriever->GetEntries(100))
            for (const auto& entry : batch) ASSERT_EQ(entry, "entry " + std::to_string(next++));
        EXPECT_LT(next, 20000) << "what was cleared is not read";
        EXPECT_FALSE(CLog::ClearRetrieved(*retriever));
        EXPECT_EQ(content(), anew);
        retriever.reset();
        CLog::SetPipe(Vorm::logAPP, nullptr, "");
        std::fclose(file_);
        file_ = nullptr;
        std::filesystem::remove(dir / "raw.log");
    }
}

// Clearing deletes the lines handed out and the lines before them, those that maxEntries passed
// over included, and nothing else: not the lines of the range not yet handed out, not a line
// still without its line feed, not what was written after the retriever was made.
TEST_F(RetrieverTest, ClearingDeletesUpToTheEndOfTheLinesHandedOut) {
    const std::string log = "l0\nl1\nl2\nl3\nl4\n";
    const std::string later = numbered("later ", 0, 3);
    const std::string tail = numbered(std::string(300, 't'), 0, 400);  // far larger than a line read
    const struct {
        const char* name;
        std::string before;  // the file when the retriever is made
        int32_t maxEntries;
        int batches;        // batches of two taken before clearing (-1: all)
        std::string after;  // written once the retriever was made
        Batches sent;
        std::string left;
    } cases[] = {
        {"all", log, -1, -1, later, {{"l0", "l1"}, {"l2", "l3"}, {"l4"}, {}}, later},
        {"last two", log, 2, -1, later, {{"l3", "l4"}, {}}, later},
        {"more than there are", log, 9, -1, later, {{"l0", "l1"}, {"l2", "l3"}, {"l4"}, {}}, later},
        {"none asked for", log, 0, -1, later, {{}}, later},
        {"first batch only", log, -1, 1, later, {{"l0", "l1"}}, "l2\nl3\nl4\n" + later},
        {"first batch of the last three", log, 3, 1, later, {{"l2", "l3"}}, "l4\n" + later},
        {"none taken", log, -1, 0, later, {}, log + later},
        {"none taken of the last two", log, 2, 0, later, {}, "l3\nl4\n" + later},
        {"line without its line feed", "l0\nhalf", -1, -1, "", {{"l0"}, {}}, "half"},
        {"last line, one without its line feed", "l0\nl1\nhalf", 1, -1, "\n", {{"l1"}, {}}, "half\n"},
        {"no whole line", "half", -1, -1, " done\n", {{}}, "half done\n"},
        {"large tail", log, 1, -1, tail, {{"l4"}, {}}, tail},
        {"large head", tail + log, 2, -1, later, {{"l3", "l4"}, {}}, later},
        {"empty", "", -1, -1, later, {{}}, later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bindRaw(c.before);
        auto retriever = CLog::GetLogRetriever(Vorm::logAPP, c.maxEntries, CLog::Retrieval::ReadAndClear);
        append(c.after);
        Batches sent;
        if (c.batches < 0) {
            sent = drain(*retriever, 2);
        } else {
            for (int i = 0; i < c.batches; ++i) sent.push_back(retriever->GetEntries(2));
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(CLog::ClearRetrieved(*retriever));
        EXPECT_EQ(content(), c.left);
        retriever.reset();
        // Lines written after the cut land at the new end.
        VORM_LOG(Vorm::logERROR, "f") << "next";
        const auto lines = fileLines(dir / "raw.log");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(":f:next"), std::string::npos) << content();
        CLog::SetPipe(Vorm::logAPP, nullptr, "");
        std::fclose(file_);
        file_ = nullptr;
        std::filesystem::remove(dir / "raw.log");
    }
}

// A file emptied or replaced while it was read holds other lines where the handed-out ones, or
// those passed over, were: nothing is deleted.
TEST_F(RetrieverTest, ClearingKeepsAFileThatWasClearedMeanwhile) {
    const struct {
        int32_t maxEntries;
        Batches sent;
    } reads[] = {{-1, {{"l0", "l1"}, {}}}, {1, {{"l1"}, {}}}, {0, {{}}}};
    for (const auto& read : reads) {
        for (const std::string& rewritten : {std::string("c\n"), std::string("c\nd\ne\n"), std::string("l0\nX1\n"),
                                             std::string("X0\nl1\n"), numbered("fresh ", 0, 100)}) {
            SCOPED_TRACE("maxEntries " + std::to_string(read.maxEntries) + ", then " + rewritten.substr(0, 20));
            if (!file_) bindRaw("");
            append("l0\nl1\n");
            auto retriever = CLog::GetLogRetriever(Vorm::logAPP, read.maxEntries, CLog::Retrieval::ReadAndClear);
            EXPECT_EQ(drain(*retriever, 10), read.sent);
            CLog::Clear(Vorm::logAPP);
            append(rewritten);
            EXPECT_FALSE(CLog::ClearRetrieved(*retriever));
            EXPECT_EQ(content(), rewritten);
            CLog::Clear(Vorm::logAPP);
        }
    }
    // A retriever that only reads deletes nothing.
    append("r\n");
    auto reader = CLog::GetLogRetriever(Vorm::logAPP, -1);
    EXPECT_EQ(drain(*reader, 10), (Batches{{"r"}, {}}));
    EXPECT_FALSE(CLog::ClearRetrieved(*reader));
    EXPECT_EQ(content(), "r\n");
}

// Two clearing read-backs of one file at once would hand out the same lines, and a reader would
// see lines being moved: while a clearing retriever lives no other retriever is made, in this
// process and in another one; readers only exclude a clearing one.
TEST_F(RetrieverTest, AClearingRetrieverHasTheFileToItself) {
    bindRaw("a\nb\n");
    const std::string busy = "The log APP is being read by another request";
    const auto clearing = [] { CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear); };
    const auto reading = [] { CLog::GetLogRetriever(Vorm::logAPP, -1); };
    {
        auto first = CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear);
        EXPECT_EQ(vormtest::failureOf(clearing), busy);
        EXPECT_EQ(vormtest::failureOf(reading), busy);
    }
    {
        auto reader = CLog::GetLogRetriever(Vorm::logAPP, -1);
        EXPECT_EQ(drain(*CLog::GetLogRetriever(Vorm::logAPP, -1), 10), (Batches{{"a", "b"}, {}}));
        EXPECT_EQ(vormtest::failureOf(clearing), busy);
    }
    EXPECT_EQ(drain(*CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear), 10),
              (Batches{{"a", "b"}, {}}));

    // Another process that has the same file claimed; it lets go when told, or when it ends.
    int told[2], ready[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(told[1]);
        ::close(ready[0]);
        CLog::SetPipe(Vorm::logAPP, nullptr, "");
        const bool opened = CLog::OpenPipe(Vorm::logAPP, (dir / "raw.log").string(), CLog::OpenMode::Append);
        auto claim = CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear);
        char c = opened ? '1' : '0';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
        n = ::read(told[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(told[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(vormtest::failureOf(clearing), busy);
    EXPECT_EQ(vormtest::failureOf(reading), busy);
    ::close(told[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_EQ(drain(*CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear), 10),
              (Batches{{"a", "b"}, {}}));
}

// Lines logged while the log is read and cleared over and over, by another thread and by another
// process logging into the same file: each is handed out exactly once.
TEST_F(SkarnTest, RepeatedClearingReadsHandOutEveryLineOnce) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    constexpr int Lines = 3000;
    const pid_t child = ::fork();  // before any thread of this test starts
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLog::SetPipe(Vorm::logAPP, nullptr, "");
        if (!CLog::OpenPipe(Vorm::logAPP, path.string(), CLog::OpenMode::Append)) ::_exit(1);
        for (int i = 0; i < Lines; ++i) VORM_LOG(Vorm::logERROR, "other") << "process " << i;
        ::_exit(0);
    }
    std::thread writer([] {
        for (int i = 0; i < Lines; ++i) VORM_LOG(Vorm::logERROR, "other") << "thread " << i;
    });
    std::map<std::string, int> seen;
    const auto readAndClear = [&] {
        try {
            auto retriever = CLog::GetLogRetriever(Vorm::logAPP, -1, CLog::Retrieval::ReadAndClear);
            for (auto batch = retriever->GetEntries(7); !batch.empty(); batch = retriever->GetEntries(7))
                for (const std::string& entry : batch) ++seen[entry.substr(entry.find(":other:") + 7)];
            EXPECT_TRUE(CLog::ClearRetrieved(*retriever));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    };
    int status = -1;
    bool childEnded = false;
    for (int round = 0; round < 100000 && !childEnded; ++round) {
        readAndClear();
        childEnded = ::waitpid(child, &status, WNOHANG) == child;
    }
    writer.join();
    if (!childEnded) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    readAndClear();
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    for (const char* source : {"process ", "thread "}) {
        for (int i = 0; i < Lines; ++i) {
            const auto it = seen.find(source + std::to_string(i));
            ASSERT_TRUE(it != seen.end()) << source << i << " was never handed out";
            ASSERT_EQ(it->second, 1) << source << i;
        }
    }
    EXPECT_EQ(seen.size(), 2u * Lines);
}

TEST_F(SkarnTest, NoEntriesWithoutAFileBehindTheSubsystem) {
    EXPECT_TRUE(CLog::GetLogRetriever(Vorm::logAPP, -1)->GetEntries(10).empty());
    EXPECT_TRUE(CLog::GetLogRetriever(static_cast<Vorm::TLogSubSys>(9), -1)->GetEntries(10).empty());
    // A memory stream has no file to read back.
    char memory[256] = {};
    FILE* stream = ::fmemopen(memory, sizeof memory, "w");
    ASSERT_NE(stream, nullptr);
    CLog::SetPipe(Vorm::logAPP, stream, "");
    VORM_LOG(Vorm::logERROR, "f") << "in memory";
    EXPECT_TRUE(CLog::GetLogRetriever(Vorm::logAPP, -1)->GetEntries(10).empty());
    CLog::SetPipe(Vorm::logAPP, nullptr, "");
    std::fclose(stream);
    EXPECT_NE(std::string(memory).find(":f:in memory\n"), std::string::npos);
}

TEST_F(SkarnTest, RetrieverDescriptorsAreClosedAndCloseOnExec) {
    bindFile(Vorm::logAPP, "app.log");
    VORM_LOG(Vorm::logERROR, "f") << "x";
    const auto openFds = [] {
        std::set<int> fds;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
        return fds;
    };
    const std::set<int> before = openFds();
    {
        auto retriever = CLog::GetLogRetriever(Vorm::logAPP, -1);
        std::set<int> added;
        for (const int fd : openFds())
            if (!before.count(fd)) added.insert(fd);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(::fcntl(*added.begin(), F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(retriever->GetEntries(5).size(), 1u);
    }
    EXPECT_EQ(openFds(), before);
}

}  // namespace
}  // namespace skarntest
