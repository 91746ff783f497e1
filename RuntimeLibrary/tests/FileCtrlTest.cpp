// The file controller inside the process: unit specifications stored through "Load", open
// uploads when the controller ends, the answer to a piece that finds the disk full, what a failed
// piece does to the rest of its upload, and the order of pieces behind a full dispatcher queue.
#include "RuntimeLibrary/FileCtrl.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <streambuf>
#include <system_error>
#include <thread>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "RuntimeLibrary/tests/ControllerHarness.h"
#include "RuntimeLibrary/tests/ForwardingStore.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "extension/CommandInterfaceImpl.h"
#include "extension/CommandResponseInterface.h"
#include "extension/ReadTicket.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "testsupport/TestEnv.h"
#include "util/Base64.h"

using vormtest::ForwardingStore;
using vormtest::FullDiskStore;
using vormtest::mapOf;

namespace {

const std::string UnitSpec = R"(<?xml version="1.0" encoding="UTF-8"?>
<UnitSpec><Units><Unit name="m"/></Units>
<CountryGroups><CountryGroup name="%s"><DisplayName>Group</DisplayName><UseUnit name="m"/></CountryGroup></CountryGroups>
</UnitSpec>)";

std::string unitSpec(const std::string& group) {
    std::string text = UnitSpec;
    return text.replace(text.find("%s"), 2, group);
}

COtxValue piece(const std::string& name, const std::string& type, const std::string& bytes, bool first, bool last) {
    return mapOf({{"URL", COtxString("inline://" + name)},
                  {"fileType", COtxString(type)},
                  {"value", COtxString(VormUtil::base64Encode(bytes))},
                  {"first", COtxBool(first)},
                  {"last", COtxBool(last)}});
}

// Holds the metadata of upload "A" back until a second output is opened (or a while has
// passed), and that of upload "B" until the test lets it go: upload A commits while B is open.
class InterleavingStore : public ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;

    Vorm::Fs::OutputStreamPtr OpenOutput(const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        auto output = store_->OpenOutput(d, cache);
        std::lock_guard lock(mutex_);
        ++opened_;
        changed_.notify_all();
        return output;
    }
    void SetMetaData(const COtxValue& meta, const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        const std::string upload = OTX::GetParameter(meta, "userMetaData", OTX::StringType).String();
        std::unique_lock lock(mutex_);
        if (upload == "A") {
            aCommitting_ = true;
            changed_.notify_all();
            // A new upload of the name could open now only if A had left the table too early.
            const int opened = opened_;
            changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return opened_ > opened; });
        } else {
            changed_.wait(lock, [&] { return releaseB_; });
        }
        lock.unlock();
        store_->SetMetaData(meta, d, cache);
    }
    bool waitUntilACommits() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return aCommitting_; });
    }
    void releaseB() {
        std::lock_guard lock(mutex_);
        releaseB_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int opened_ = 0;
    bool aCommitting_ = false;
    bool releaseB_ = false;
};

// A disk slower than the link: every write into a new content takes a while, and new contents
// are opened only once the test lets them, so that the first piece of an upload holds its turn
// meanwhile and the pieces read after it wait in the dispatcher.
class SlowDiskStore : public ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;

    Vorm::Fs::OutputStreamPtr OpenOutput(const Vorm::Fs::FileDetails& d, const std::string& cache) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
        lock.unlock();
        return std::make_shared<Output>(store_->OpenOutput(d, cache));
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    class Slow : public std::streambuf {
    public:
        explicit Slow(std::ostream& target) : target_(target) {}

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the disk's pace, not a wait
            target_.write(s, n);
            return n;
        }
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) target_.put(traits_type::to_char_type(c));
            return traits_type::not_eof(c);
        }

    private:
        std::ostream& target_;
    };
    class Output : public Vorm::Fs::CloseableOutputStream {
    public:
        explicit Output(Vorm::Fs::OutputStreamPtr target) : target_(std::move(target)), slow_(*target_) {
            rdbuf(&slow_);
            exceptions(std::ios::badbit);
        }
        void close() override { Vorm::Fs::CloseStream(*target_); }
        void abort() noexcept override { Vorm::Fs::AbortStream(*target_); }

    private:
        Vorm::Fs::OutputStreamPtr target_;
        Slow slow_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The final answers a dispatcher sends, by request id: "Success" or "Fail: " and the reason.
class FinalAnswers : public vormextension::CommandResponseInterface {
public:
    void sendMessage(const COtxValue&) override {}
    void sendResponse(const std::string&, const COtxValue& id, const COtxValue& type, const COtxValue& value) override {
        const std::string kind = type.String();
        if (kind != "Success" && kind != "Fail") return;
        std::lock_guard lock(mutex_);
        answers_[id.Int()] = kind == "Success" ? kind : "Fail: " + value.ToString().String();
    }
    std::map<std::int64_t, std::string> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::map<std::int64_t, std::string> answers_;
};

// A request served on a thread of its own, as a dispatcher worker serves it.
class Served {
public:
    Served(vormtest::ControllerHarness& h, const COtxValue& parameters)
        : thread_([this, &h, parameters] {
              tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
              answer_ = h.call(*h.files, "Load", parameters);
              done_ = true;
          }) {}
    ~Served() { join(); }
    // Until it is answered or waits (blocked in a futex: on its turn, or on a lock).
    bool answeredOrWaiting() {
        return vormtest::waitFor([&] {
            if (done_) return true;
            if (tid_ == 0) return false;
            std::ifstream in("/proc/self/task/" + std::to_string(tid_.load()) + "/syscall");
            long number = -1;
            return static_cast<bool>(in >> number) && number == SYS_futex;
        });
    }
    std::string answer() {
        join();
        return answer_;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> done_{false};
    std::string answer_;
    std::thread thread_;
};

std::string stored(vormtest::ControllerHarness& h, const std::string& name, const std::string& type) {
    return fstest::readAll(*Vorm::FsHelper::GetInputStream(h.testStore.store(), Vorm::Fs::FileDetails(name, type), ""));
}

TEST(FileCtrl, StoredUnitSpecificationReplacesTheUnitsUnlessASequenceRuns) {
    vormtest::ControllerHarness h;
    auto groups = [&] { return h.call(*h.units, "GetCountryGroups", mapOf({})); };
    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G1"), true, true)), "UnitSpec.xml");
    EXPECT_NE(groups().find("G1"), std::string::npos) << groups();

    h.startRun();
    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G2"), true, true)),
              "Fail: Cannot update unit spec while a sequence is running");
    EXPECT_EQ(groups().find("G2"), std::string::npos) << groups();
    EXPECT_EQ(stored(h, "UnitSpec.xml", "UNITSPEC"), unitSpec("G2"));  // stored all the same
    h.endRun();

    EXPECT_EQ(h.call(*h.files, "Load", piece("UnitSpec.xml", "UNITSPEC", unitSpec("G2"), true, true)), "UnitSpec.xml");
    EXPECT_NE(groups().find("G2"), std::string::npos) << groups();
}

TEST(FileCtrl, UnfinishedUploadsAreDroppedWhenTheControllerEnds) {
    vormtest::TestStore t;
    {
        vormtest::ControllerHarness h(t.store());
        EXPECT_EQ(h.call(*h.files, "Load", piece("a.otx", "OTX", "good", true, true)), "a.otx");
        EXPECT_EQ(h.call(*h.files, "Load", piece("a.otx", "OTX", "partial", true, false)), "a.otx");
        EXPECT_EQ(h.call(*h.files, "Load", piece("new.otx", "OTX", "partial", true, false)), "new.otx");
    }
    EXPECT_EQ(fstest::readAll(*Vorm::FsHelper::GetInputStream(t.store(), Vorm::Fs::FileDetails("a.otx", "OTX"), "")),
              "good");
    EXPECT_THROW(t.store()->OpenInput(Vorm::Fs::FileDetails("new.otx", "OTX"), ""), std::runtime_error);
    EXPECT_EQ(t.filesOnDisk(), (std::vector<std::string>{"external/OTX/.meta-a.otx", "external/OTX/a.otx"}));
}

// A full disk fails the piece with the system's reason, whether a write or the commit finds it.
TEST(FileCtrl, AFullDiskIsNamedInTheAnswer) {
    const struct {
        const char* where;
        std::size_t room;
        bool commitFails;
    } cases[] = {{"write", 10, false}, {"commit", 1 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        vormtest::TestStore t;
        vormtest::ControllerHarness h(std::make_shared<FullDiskStore>(t.store(), c.room, c.commitFails));
        // "DDP" files are stored as they are: the bytes reach the full disk unbuffered.
        EXPECT_EQ(h.call(*h.files, "Load", piece("f.bin", "DDP", std::string(100, 'x'), true, true)),
                  "Fail: error writing file f.bin: No space left on device");
    }
}

// The last piece of an upload and a whole new upload of the same file: the new one opens only
// once the first has committed its content with its metadata.
TEST(FileCtrl, AnUploadKeepsItsFileUntilItHasCommitted) {
    vormtest::TestStore t;
    const auto store = std::make_shared<InterleavingStore>(t.store());
    vormtest::ControllerHarness h(store);
    const auto storedIn = [](vormtest::TestStore& s, const std::string& name) {
        return fstest::readAll(*Vorm::FsHelper::GetInputStream(s.store(), Vorm::Fs::FileDetails(name, "OTX"), ""));
    };
    const auto withMeta = [](COtxValue p, const char* upload) {
        p.Map()[COtxString("userMetaData")] = COtxString(upload);
        return p;
    };
    // Another worker than the one of the last piece takes the first.
    EXPECT_EQ(h.call(*h.files, "Load", withMeta(piece("f.otx", "OTX", "first half, ", true, false), "A")), "f.otx");
    std::string answerB;
    std::thread last([&] {
        EXPECT_EQ(h.call(*h.files, "Load", withMeta(piece("f.otx", "OTX", "second half", false, true), "A")), "f.otx");
        // B cannot have committed yet: what is stored now is all of A.
        try {
            EXPECT_EQ(storedIn(t, "f.otx"), "first half, second half");
            const std::string meta =
                t.store()->GetMetaData(Vorm::Fs::FileDetails("f.otx", "OTX"), "").ToJSON().String();
            EXPECT_NE(meta.find(R"("userMetaData":"A")"), std::string::npos) << meta;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        store->releaseB();
    });
    EXPECT_TRUE(store->waitUntilACommits());
    std::thread other([&] { answerB = h.call(*h.files, "Load", withMeta(piece("f.otx", "OTX", "B", true, true), "B")); });
    last.join();
    other.join();
    EXPECT_EQ(answerB, "f.otx");
    EXPECT_EQ(storedIn(t, "f.otx"), "B");
}

// A piece that fails fails the rest of its upload up to its last piece, which names the earlier
// failure; the file keeps what it held. A piece with "first" starts anew at once, and after the
// failed upload's last piece any piece opens a new upload.
TEST(FileCtrl, AFailedPieceFailsTheRestOfItsUpload) {
    const std::string noBase64 = "Invalid base64: character 0x25 at offset 0";
    const std::string full = "error writing file f.otx: No space left on device";
    const auto earlier = [](const std::string& failure) {
        return "Fail: Upload of f.otx failed at an earlier piece: " + failure;
    };
    const auto part = [](const std::string& bytes, bool first, bool last) {
        return piece("f.otx", "DDP", bytes, first, last);  // "DDP": written unbuffered, so a full disk is met at once
    };
    const auto with = [](COtxValue p, const char* key, COtxValue value) {
        p.Map()[COtxString(key)] = std::move(value);
        return p;
    };
    const std::string noBoolean = "Parameter \"first\" has type String, expected Boolean";
    const COtxValue notBase64 = with(part("", false, false), "value", COtxString("%%%%"));
    struct Step {
        COtxValue piece;
        std::string answer;
    };
    const struct {
        const char* what;
        std::size_t room;  // bytes the disk takes of new contents; 0: no limit
        bool storedBefore;
        std::vector<Step> steps;
        std::string stored;  // after the steps; "" when absent
    } cases[] = {
        {"a middle piece that is no base64",
         0,
         true,
         {{part("a", true, false), "f.otx"}, {notBase64, "Fail: " + noBase64}, {part("c", false, true), earlier(noBase64)}},
         "before"},
        {"a middle piece on a full disk",
         150,
         false,
         {{part(std::string(100, 'a'), true, false), "f.otx"},
          {part(std::string(100, 'b'), false, false), "Fail: " + full},
          {part(std::string(100, 'c'), false, false), earlier(full)},
          {part(std::string(10, 'd'), false, true), earlier(full)}},
         ""},
        {"a first piece that fails, then the rest",
         0,
         false,
         {{with(notBase64, "first", COtxBool(true)), "Fail: " + noBase64}, {part("c", false, true), earlier(noBase64)}},
         ""},
        {"a piece naming another location",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {with(part("b", false, false), "location", COtxString("offline")),
           "Fail: Upload of f.otx was started with location \"\" and fileFormat \"\"; it is dropped"},
          {part("c", false, true),
           earlier("Upload of f.otx was started with location \"\" and fileFormat \"\"; it is dropped")}},
         "before"},
        {"a piece without a value",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {mapOf({{"URL", COtxString("inline://f.otx")}, {"fileType", COtxString("DDP")}}),
           "Fail: Missing parameter \"value\""},
          {part("c", false, true), earlier("Missing parameter \"value\"")}},
         "before"},
        {"a piece naming another protocol",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {with(part("b", false, false), "URL", COtxString("http://f.otx")), "Fail: unsupported protocol http://"},
          {part("c", false, true), earlier("unsupported protocol http://")}},
         "before"},
        {"a piece naming its file by name, with a URL without a protocol",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {with(with(part("b", false, false), "URL", COtxString("f.otx")), "fileName", COtxString("f.otx")),
           "Fail: unrecognised UNC format f.otx"},
          {part("c", false, true), earlier("unrecognised UNC format f.otx")}},
         "before"},
        {"a piece naming its file by name, without a URL",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {[&] {
               COtxValue p = with(part("b", false, false), "fileName", COtxString("f.otx"));
               p.Map().erase(COtxString("URL"));
               return p;
           }(),
           "Fail: Missing parameter \"URL\""},
          {part("c", false, true), earlier("Missing parameter \"URL\"")}},
         "before"},
        {"a piece whose \"first\" is no boolean",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {with(part("b", false, false), "first", COtxString("no")), "Fail: " + noBoolean},
          {part("c", false, true), earlier(noBoolean)}},
         "before"},
        {"a first piece after the failure starts anew",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {notBase64, "Fail: " + noBase64},
          {part("new ", true, false), "f.otx"},
          {part("upload", false, true), "f.otx"}},
         "new upload"},
        {"any piece after the failed upload's last",
         0,
         true,
         {{part("a", true, false), "f.otx"},
          {notBase64, "Fail: " + noBase64},
          {part("c", false, true), earlier(noBase64)},
          {part("next ", false, false), "f.otx"},
          {part("upload", false, true), "f.otx"}},
         "next upload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vormtest::TestStore t;
        std::shared_ptr<Vorm::Fs::FileStore> store = t.store();
        if (c.room != 0) store = std::make_shared<FullDiskStore>(t.store(), c.room, false);
        vormtest::ControllerHarness h(store);
        if (c.storedBefore) {
            ASSERT_EQ(h.call(*h.files, "Load", part("before", true, true)), "f.otx");
        }
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(h.call(*h.files, "Load", c.steps[i].piece), c.steps[i].answer) << "piece " << i;
        if (c.stored.empty()) {
            EXPECT_THROW(t.store()->GetMetaData(Vorm::Fs::FileDetails("f.otx", "DDP"), ""), std::runtime_error);
        } else {
            try {
                EXPECT_EQ(fstest::readAll(*Vorm::FsHelper::GetInputStream(
                              t.store(), Vorm::Fs::FileDetails("f.otx", "DDP"), "")),
                          c.stored);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

// Uploads "failed<i>" for i from first to first + count - 1: each opened, then failed by a piece
// that is no base64, its last piece not sent.
void failUploads(vormtest::ControllerHarness& h, std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
        const std::string name = "failed" + std::to_string(i);
        ASSERT_EQ(h.call(*h.files, "Load", piece(name, "OTX", "x", true, false)), name);
        COtxValue bad = piece(name, "OTX", "", false, false);
        bad.Map()[COtxString("value")] = COtxString("%%%%");
        ASSERT_EQ(h.call(*h.files, "Load", bad).rfind("Fail: Invalid base64", 0), 0u) << name;
    }
}

// An upload whose first piece finds no room among the open uploads fails up to its last piece,
// also when room is made meanwhile, and also when as many failed uploads as open ones are kept
// already (the failure kept longest makes room for it).
TEST(FileCtrl, AnUploadRefusedForWantOfRoomFailsUpToItsLastPiece) {
    for (const std::size_t failedBefore : {std::size_t{0}, vorm::FileCtrl::MaxOpenUploads}) {
        SCOPED_TRACE(std::to_string(failedBefore) + " failed uploads kept before");
        vormtest::ControllerHarness h;
        failUploads(h, 0, failedBefore);
        for (std::size_t i = 0; i < vorm::FileCtrl::MaxOpenUploads; ++i) {
            const std::string name = "open" + std::to_string(i);
            ASSERT_EQ(h.call(*h.files, "Load", piece(name, "OTX", "x", true, false)), name);
        }
        const std::string noRoom = "Too many open uploads (at most 32): cannot start f.otx";
        EXPECT_EQ(h.call(*h.files, "Load", piece("f.otx", "OTX", "a", true, false)), "Fail: " + noRoom);
        EXPECT_EQ(h.call(*h.files, "Load", piece("open0", "OTX", "y", false, true)), "open0");
        EXPECT_EQ(h.call(*h.files, "Load", piece("f.otx", "OTX", "b", false, false)),
                  "Fail: Upload of f.otx failed at an earlier piece: " + noRoom);
        EXPECT_EQ(h.call(*h.files, "Load", piece("f.otx", "OTX", "c", false, true)),
                  "Fail: Upload of f.otx failed at an earlier piece: " + noRoom);
        EXPECT_THROW(h.testStore.store()->GetMetaData(Vorm::Fs::FileDetails("f.otx", "OTX"), ""),
                     std::runtime_error);
        // The room made is there for another upload.
        EXPECT_EQ(h.call(*h.files, "Load", piece("g.otx", "OTX", "g", true, false)), "g.otx");
        if (failedBefore == 0) continue;
        // The failure kept last before is kept still.
        const std::string latest = "failed" + std::to_string(failedBefore - 1);
        EXPECT_EQ(h.call(*h.files, "Load", piece(latest, "OTX", "z", false, true)).rfind("Fail: Upload of " + latest, 0),
                  0u);
    }
}

// Failed uploads hold a place in the table until their last piece; a peer that fails ever more
// uploads and never sends their last pieces cannot grow it beyond its bound: the failures kept
// longest are forgotten, the later ones stay.
TEST(FileCtrl, FailedUploadsKeptAreBounded) {
    constexpr std::size_t Kept = vorm::FileCtrl::MaxOpenUploads;
    vormtest::ControllerHarness h;
    failUploads(h, 0, 3 * Kept);
    const auto name = [](std::size_t i) { return "failed" + std::to_string(i); };
    for (const std::size_t i : {3 * Kept - 1, 2 * Kept + 1, 2 * Kept}) {
        EXPECT_EQ(h.call(*h.files, "Load", piece(name(i), "OTX", "y", false, true)).rfind("Fail: Upload of", 0), 0u)
            << name(i) << " is still failed";
    }
    for (const std::size_t i : {std::size_t{0}, Kept, 2 * Kept - 1}) {
        EXPECT_EQ(h.call(*h.files, "Load", piece(name(i), "OTX", "y", false, true)), name(i))
            << name(i) << " is forgotten";
    }
}

// More pieces of one file sent without waiting than the dispatcher holds, to a disk slower than
// the link: each waits for its turn, so all answer "Success" and the file holds them in the order
// sent.
TEST(FileCtrl, PiecesBeyondTheDispatchersQueueAreAppliedInTheOrderSent) {
    constexpr int Pieces = 120;  // more than the queue, the workers and the request being read
    vormtest::TestStore t;
    const auto store = std::make_shared<SlowDiskStore>(t.store());
    const auto answers = std::make_shared<FinalAnswers>();
    const auto dispatcher = std::make_shared<vormextension::CommandInterfaceImpl>(answers);
    dispatcher->registerObject(vorm::FileObjectName, std::make_shared<vorm::FileCtrl>(dispatcher, store));
    std::string expected;
    std::vector<COtxValue> requests;
    for (int i = 0; i < Pieces; ++i) {
        const std::string bytes = "piece " + std::to_string(i) + "; ";
        expected += bytes;
        requests.push_back(mapOf({{"request", COtxString("Load")},
                                  {"id", COtxInt(i)},
                                  {"parameters", piece("f.bin", "DDP", bytes, i == 0, i + 1 == Pieces)}}));
    }
    std::thread sender([&] {
        for (const COtxValue& request : requests) dispatcher->pushRequest(request);
    });
    EXPECT_TRUE(vormtest::waitFor(
        [&] { return dispatcher->queuedRequests() == vormextension::CommandInterfaceImpl::DefaultQueueLimit; }));
    store->open();
    sender.join();
    EXPECT_TRUE(vormtest::waitFor([&] { return answers->answers().size() == static_cast<std::size_t>(Pieces); }));
    dispatcher->shutdown();
    const auto got = answers->answers();
    for (int i = 0; i < Pieces; ++i) {
        const auto answer = got.find(i);
        EXPECT_TRUE(answer != got.end() && answer->second == "Success")
            << "piece " << i << ": " << (answer == got.end() ? "no answer" : answer->second);
    }
    EXPECT_EQ(fstest::readAll(*Vorm::FsHelper::GetInputStream(t.store(), Vorm::Fs::FileDetails("f.bin", "DDP"), "")),
              expected);
}

// Pieces of one file read from the link in one order and served in another (they reached
// different workers): each is applied in the order read. A piece that fails ends its turn too.
TEST(FileCtrl, PiecesOfAFileAreAppliedInTheOrderRead) {
    const struct {
        std::vector<int> served;  // indices of the pieces read, in the order their workers begin
        bool firstFails;          // the first piece read carries no base64
    } cases[] = {{{1, 0}, false}, {{2, 1, 0}, false}, {{2, 0, 1}, false}, {{0, 2, 1}, false}, {{1, 2, 0}, false},
                 {{1, 0}, true}};
    for (const auto& c : cases) {
        std::string order;
        for (int i : c.served) order += std::to_string(i);
        SCOPED_TRACE("served in the order " + order + (c.firstFails ? ", the first failing" : ""));
        vormtest::ControllerHarness h;
        const std::size_t count = c.served.size();
        std::vector<COtxValue> pieces;
        std::string expected;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string bytes = "piece " + std::to_string(i) + "; ";
            pieces.push_back(piece("f.otx", "OTX", bytes, i == 0, i + 1 == count));
            if (!(c.firstFails && i == 0)) expected += bytes;
        }
        if (c.firstFails) {
            pieces[0].Map()[COtxString("value")] = COtxString("not base64!");
            pieces[1] = piece("f.otx", "OTX", expected, true, true);
        }
        for (const COtxValue& p : pieces) h.files->RequestRead("Load", p);
        std::vector<std::unique_ptr<Served>> served(count);
        for (int i : c.served) {
            served[static_cast<std::size_t>(i)] = std::make_unique<Served>(h, pieces[static_cast<std::size_t>(i)]);
            ASSERT_TRUE(served[static_cast<std::size_t>(i)]->answeredOrWaiting());
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (c.firstFails && i == 0)
                EXPECT_EQ(served[i]->answer().rfind("Fail: ", 0), 0u) << served[i]->answer();
            else
                EXPECT_EQ(served[i]->answer(), "f.otx") << "piece " << i;
        }
        EXPECT_EQ(stored(h, "f.otx", "OTX"), expected);
    }
}

// Two whole uploads (first and last in one piece) of one file at once, not ordered by a link:
// each is an upload of its own that the other neither joins nor drops, so both succeed and the
// stored file is all of one of them.
TEST(FileCtrl, TwoWholeUploadsOfOneFileAtOnceBothSucceed) {
    vormtest::ControllerHarness h;
    const std::string contents[] = {std::string(100000, 'a') + " from A", std::string(3000, 'b') + " from B"};
    for (int round = 0; round < 40 && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch start(2);
        std::string answers[2];
        std::vector<std::thread> uploads;
        for (int u = 0; u < 2; ++u)
            uploads.emplace_back([&, u] {
                const COtxValue whole = piece("f.otx", "OTX", contents[u], true, true);
                start.arrive_and_wait();
                answers[u] = h.call(*h.files, "Load", whole);
            });
        for (auto& t : uploads) t.join();
        EXPECT_EQ(answers[0], "f.otx");
        EXPECT_EQ(answers[1], "f.otx");
        const std::string content = stored(h, "f.otx", "OTX");
        EXPECT_TRUE(content == contents[0] || content == contents[1]) << content.size() << " bytes";
    }
}

// A piece refused before its Load (its request dropped by the dispatcher) gives its place up at
// once: a piece of the file read after it neither waits for it nor is held back.
TEST(FileCtrl, APieceRefusedBeforeItsLoadHoldsNoLaterPieceBack) {
    using vormextension::ReadTicket;
    for (const bool servedFirst : {false, true}) {
        SCOPED_TRACE(servedFirst ? "the later piece begins before the drop" : "dropped before the later piece");
        vormtest::ControllerHarness h;
        const COtxValue refused = piece("f.otx", "OTX", "refused; ", true, false);
        const COtxValue whole = piece("f.otx", "OTX", "whole", true, true);
        const std::uint64_t refusedTicket = ReadTicket::next(), wholeTicket = ReadTicket::next();
        {
            const ReadTicket::Scope scope(refusedTicket);
            h.files->RequestRead("Load", refused);
        }
        {
            const ReadTicket::Scope scope(wholeTicket);
            h.files->RequestRead("Load", whole);
        }
        const auto drop = [&] {
            const ReadTicket::Scope scope(refusedTicket);
            h.files->RequestDropped("Load", refused);
        };
        if (!servedFirst) drop();
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::string answer;
        std::thread later([&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            const ReadTicket::Scope scope(wholeTicket);
            answer = h.call(*h.files, "Load", whole);
            done = true;
        });
        // Until it is answered or blocked (in a futex: waiting for its turn).
        ASSERT_TRUE(vormtest::waitFor([&] {
            if (done) return true;
            if (tid == 0) return false;
            std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
            long number = -1;
            return static_cast<bool>(in >> number) && number == SYS_futex;
        }));
        if (servedFirst) {
            EXPECT_FALSE(done) << "the later piece did not wait for the one read before it";
            drop();
        } else {
            EXPECT_TRUE(done) << "the later piece waits for a piece that was refused";
        }
        later.join();
        EXPECT_EQ(answer, "f.otx");
        EXPECT_EQ(stored(h, "f.otx", "OTX"), "whole");
    }
}

// "Save" for a page that is gone ends at once: no more of the file is read or sent.
TEST(FileCtrl, SaveEndsOncePiecesNoLongerReachThePage) {
    vormtest::ControllerHarness h;
    const std::string content(4 * vorm::FileCtrl::SavePieceSize + 10, 'c');  // five pieces, then the empty end
    ASSERT_EQ(h.call(*h.files, "Load", piece("big.otx", "OTX", content, true, true)), "big.otx");
    const COtxValue save = mapOf({{"fileName", COtxString("big.otx")},
                                  {"fileType", COtxString("OTX")},
                                  {"URL", COtxString("inline://big.otx")}});
    const auto pieces = [&](long long id) {
        std::vector<std::string> sent;
        for (const auto& r : h.commands->responses())
            if (r.name == "Save" && r.id == COtxInt(id)) sent.push_back(r.value.String());
        return sent;
    };
    const std::size_t earlier = h.commands->responses().size();
    h.commands->delivery = [&](bool, std::size_t sent) { return sent - earlier < 2; };
    EXPECT_EQ(h.call(*h.files, "Save", save, COtxInt(2)), "Fail: " + vorm::NotDeliveredText);
    EXPECT_EQ(pieces(2).size(), 2u);

    h.commands->delivery = nullptr;
    EXPECT_EQ(h.call(*h.files, "Save", save, COtxInt(3)), "big.otx");
    std::string saved;
    for (const std::string& sent : pieces(3)) saved += VormUtil::base64Decode(sent);
    EXPECT_EQ(pieces(3).size(), 6u);
    EXPECT_EQ(saved, content);
}

}  // namespace
