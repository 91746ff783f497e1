#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogRetriever.h"
#include "outside/Skarn/tests/SkarnFixture.h"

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
    FILE* file_ = nullptr;
};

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
