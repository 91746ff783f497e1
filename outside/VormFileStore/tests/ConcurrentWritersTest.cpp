// Two writers of one stored name at once, as threads of one store and as two processes on one
// cache folder: the stored content and metadata always come from one writer whose commit
// succeeded, nothing pending is left behind, and opening the cache again keeps that state. A
// reader beside a writer gets the content of one commit decoded with that commit's format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "outside/VormFileStore/FileStore.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StoredFormat.h"
#include "outside/VormFileStore/tests/GzipOnlyFactory.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"

extern char** environ;

using namespace Vorm::Fs;
namespace fs = std::filesystem;

namespace {

constexpr int Rounds = 40;

// The two writers differ in content and in the format their metadata records.
struct Writer {
    std::string content;
    std::string format;
};
const std::array<Writer, 2> Writers{{{"content of writer A, stored as it is", ""},
                                     {"content of writer B, stored compressed", "GZIP"}}};

const FileDetails Stored("f", "OTX");

COtxValue metaOf(const Writer& writer) { return COtxMap({{COtxString(MetaData::FORMAT), COtxString(writer.format)}}); }

// A commit child started with "--gate": pipes on its standard input and output.
class GatedChild {
public:
    GatedChild(const fs::path& cache, const Writer& writer) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        input_.reset(in[1]);
        output_.reset(out[0]);
        const vorm::platform::UniqueFd childIn(in[0]), childOut(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
        std::vector<std::string> args{VORM_COMMIT_CHILD, cache.string(), writer.content, writer.format, "--gate"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, VORM_COMMIT_CHILD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start the commit child");
    }
    ~GatedChild() {
        go();
        if (pid_ > 0) exitStatus();
    }
    // True once the child has written "ready"; false when it ended first.
    bool waitUntilReady() {
        std::string line;
        char c = 0;
        while (line.find('\n') == std::string::npos) {
            const ssize_t n = ::read(output_.get(), &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            line += c;
        }
        return line == "ready\n";
    }
    void go() { input_.reset(); }  // the end of its input lets it commit
    // Its exit status; -1 when it did not end normally.
    int exitStatus() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0)
            if (errno != EINTR) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    vorm::platform::UniqueFd input_, output_;
};

class ConcurrentWriters : public ::testing::Test {
protected:
    std::shared_ptr<FileStore> openStore() {
        auto store = CreateFileStoreObject(std::make_shared<fstest::GzipOnlyFactory>(), nullptr);
        store->AddCache("c", cache.string());  // recovers what is pending in the cache
        store->SetDefaultCache("c");
        return store;
    }
    // Entries of the category folder that a commit leaves only while it runs.
    std::vector<std::string> pendingEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(cache / "OTX")) {
            const std::string name = e.path().filename().string();
            for (const char* prefix : {".tmp-", ".newdata-", ".newmeta-"})
                if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }
    // The stored content and metadata as a writer's pair: the index of that writer, -1 for a mix.
    int storedWriter(FileStore& store) {
        const COtxValue meta = store.GetMetaData(Stored, "");
        for (int w = 0; w < 2; ++w) {
            if (meta != metaOf(Writers[w])) continue;
            try {
                return fstest::readAll(*OpenStoredInput(store, Stored, "")) == Writers[w].content ? w : -1;
            } catch (const std::exception&) {
                return -1;
            }
        }
        return -1;
    }
    // After a round: the pair stored is the one of a writer that succeeded, before and after the
    // cache is opened again.
    void expectOneSuccessfulWriter(FileStore& store, const std::array<bool, 2>& succeeded) {
        ASSERT_TRUE(succeeded[0] || succeeded[1]);
        EXPECT_EQ(pendingEntries(), std::vector<std::string>{});
        const int stored = storedWriter(store);
        ASSERT_NE(stored, -1) << "content of one writer with the metadata of the other";
        EXPECT_TRUE(succeeded[stored]) << "writer " << stored << " failed but its file is stored";
        EXPECT_EQ(storedWriter(*openStore()), stored);
    }

    vormtest::TempDir root;
    fs::path cache = root / "cache";
};

TEST_F(ConcurrentWriters, ThreadsOfOneStore) {
    const auto store = openStore();
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch written(2);
        std::array<bool, 2> succeeded{};
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&, w] {
                try {
                    const OutputStreamPtr out = store->EncodeOutput(store->OpenOutput(Stored, ""), Writers[w].format);
                    store->SetMetaData(metaOf(Writers[w]), Stored, "");
                    out->write(Writers[w].content.data(), static_cast<std::streamsize>(Writers[w].content.size()));
                    written.arrive_and_wait();
                    CloseStream(*out);
                    succeeded[w] = true;
                } catch (const std::exception&) {
                    succeeded[w] = false;
                }
            });
        for (auto& t : threads) t.join();
        expectOneSuccessfulWriter(*store, succeeded);
    }
}

TEST_F(ConcurrentWriters, TwoProcesses) {
    const auto store = openStore();  // makes the cache folder; opened before the commits, it recovers nothing of them
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        GatedChild a(cache, Writers[0]), b(cache, Writers[1]);
        ASSERT_TRUE(a.waitUntilReady());
        ASSERT_TRUE(b.waitUntilReady());
        a.go();
        b.go();
        const std::array<bool, 2> succeeded{a.exitStatus() == 0, b.exitStatus() == 0};
        expectOneSuccessfulWriter(*store, succeeded);
    }
}

// One store rewrites the name again and again, alternating the two writers' content and format;
// a second store on the folder (as another runtime) reads it meanwhile: every read is the whole
// content of one writer, never one commit's bytes decoded with another's format.
TEST_F(ConcurrentWriters, AReaderGetsOneCommitsContentWithItsFormat) {
    constexpr int Commits = 300;
    const auto writer = openStore();
    const auto reader = openStore();
    const auto commit = [&](const Writer& w) {
        const OutputStreamPtr out = writer->EncodeOutput(writer->OpenOutput(Stored, ""), w.format);
        writer->SetMetaData(metaOf(w), Stored, "");
        out->write(w.content.data(), static_cast<std::streamsize>(w.content.size()));
        CloseStream(*out);
    };
    commit(Writers[0]);
    std::atomic<bool> done{false};
    std::thread writing([&] {
        try {
            for (int i = 1; i <= Commits; ++i) commit(Writers[i % 2]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "commit failed: " << e.what();
        }
        done = true;
    });
    int reads = 0, wrong = 0;
    std::string firstWrong;
    while (!done) {
        ++reads;
        try {
            const std::string content = fstest::readAll(*OpenStoredInput(*reader, Stored, ""));
            if (content == Writers[0].content || content == Writers[1].content) continue;
            if (wrong++ == 0) firstWrong = std::to_string(content.size()) + " bytes that are no writer's content";
        } catch (const std::exception& e) {
            if (wrong++ == 0) firstWrong = e.what();
        }
    }
    writing.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads; the first: " << firstWrong;
}

}  // namespace
