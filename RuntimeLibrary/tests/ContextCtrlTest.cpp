// The shared context: merging updates given inline, as JSON text and from the file store,
// clearing, the refusal while a sequence runs, and reads of the store outside the context lock.
#include "RuntimeLibrary/ContextCtrl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <sstream>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/tests/ControllerHarness.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "outside/VormFileStore/FileStoreConstants.h"

using vormtest::mapOf;

namespace {

COtxValue json(const char* text) { return OTX::FromJSON(text); }

void storeText(const std::shared_ptr<Vorm::Fs::FileStore>& store, const std::string& name, const std::string& text) {
    std::istringstream in(text);
    Vorm::FsHelper::StoreFile(store, Vorm::Fs::FileDetails(name, "JSON"), "", Vorm::Fs::Formats::DEFAULTENC, in);
}

TEST(ContextCtrl, UpdatesMergeIntoTheContext) {
    vormtest::ControllerHarness h;
    auto& ctx = *h.context;
    EXPECT_EQ(h.call(ctx, "ClearContext", mapOf({})), "");
    EXPECT_EQ(h.context->GetContext(), COtxMap());

    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"a":1})")}})), "");
    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"data", COtxString(R"({"b":"two"})")}})), "");
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":1,"b":"two"})"));
    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"a":[3]})")}})), "");
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":[3],"b":"two"})"));

    // Without "data" and "fileName" the parameter map itself is merged.
    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"c", COtxBool(true)}})), "");
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":[3],"b":"two","c":true})"));

    // From the file store, with its cache.
    storeText(h.testStore.store(), "ctx.json", R"({"d":{"e":1.5},"a":0})");
    EXPECT_EQ(h.call(ctx, "UpdateContext",
                     mapOf({{"fileName", COtxString("ctx.json")},
                            {"fileType", COtxString("JSON")},
                            {"fileCache", COtxString("external")}})),
              "");
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":0,"b":"two","c":true,"d":{"e":1.5}})"));

    EXPECT_EQ(h.call(ctx, "ClearContext", mapOf({})), "");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    EXPECT_EQ(h.call(ctx, "updatecontext", mapOf({})), "Fail: Internal error - no such request: updatecontext");
}

TEST(ContextCtrl, FailedUpdatesChangeNothing) {
    vormtest::ControllerHarness h;
    auto& ctx = *h.context;
    h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"keep":1})")}}));
    storeText(h.testStore.store(), "list.json", "[1,2]");
    storeText(h.testStore.store(), "broken.json", "{");
    const COtxValue refused[] = {
        mapOf({{"data", json("[1]")}}),
        mapOf({{"data", COtxString("[1]")}}),
        mapOf({{"data", COtxString("{not json")}}),
        mapOf({{"data", COtxInt(5)}}),
        mapOf({{"fileName", COtxString("list.json")}, {"fileType", COtxString("JSON")}}),
        mapOf({{"fileName", COtxString("broken.json")}, {"fileType", COtxString("JSON")}}),
        mapOf({{"fileName", COtxString("missing")}, {"fileType", COtxString("JSON")}}),
        mapOf({{"fileName", COtxString("list.json")},
               {"fileType", COtxString("JSON")},
               {"fileCache", COtxString("nowhere")}}),
    };
    for (const COtxValue& p : refused) {
        EXPECT_EQ(h.call(ctx, "UpdateContext", p).rfind("Fail: ", 0), 0u) << p.ToJSON().String();
        EXPECT_EQ(h.context->GetContext(), json(R"({"keep":1})"));
    }
}

TEST(ContextCtrl, RefusedWhileASequenceRunsClearAllowed) {
    vormtest::ControllerHarness h;
    auto& ctx = *h.context;
    h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"a":1})")}}));
    storeText(h.testStore.store(), "list.json", "[1,2]");
    h.startRun();
    // During a run every update is refused as such, before its value is read or checked.
    const COtxValue updates[] = {
        mapOf({{"data", json(R"({"b":1})")}}),
        mapOf({{"data", COtxString("{not json")}}),
        mapOf({{"data", json("[1]")}}),
        mapOf({{"fileName", COtxString("missing")}, {"fileType", COtxString("JSON")}}),
        mapOf({{"fileName", COtxString("list.json")}, {"fileType", COtxString("JSON")}}),
    };
    for (const COtxValue& p : updates) {
        EXPECT_EQ(h.call(ctx, "UpdateContext", p), "Fail: Cannot update context while a sequence is running")
            << p.ToJSON().String();
        EXPECT_EQ(h.context->GetContext(), json(R"({"a":1})"));
    }
    EXPECT_EQ(h.call(ctx, "ClearContext", mapOf({})), "");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    h.endRun();
    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"b":1})")}})), "");
}

// A store whose reads wait until the test lets them go.
class GatedStore : public Vorm::Fs::FileStore {
public:
    explicit GatedStore(std::shared_ptr<Vorm::Fs::FileStore> inner) : inner_(std::move(inner)) {}
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitForReader() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return readers_ > 0; });
    }

    Vorm::Fs::InputStreamPtr OpenInput(const Vorm::Fs::FileDetails& d, const std::string& c) override {
        std::unique_lock<std::mutex> guard(lock_);
        ++readers_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        guard.unlock();
        return inner_->OpenInput(d, c);
    }
    void AddCache(const std::string& n, const std::string& f) override { inner_->AddCache(n, f); }
    void SetDefaultCache(const std::string& n) override { inner_->SetDefaultCache(n); }
    void RemoveCache(const std::string& n) override { inner_->RemoveCache(n); }
    int64_t GetFreeSpace(const std::string& c) override { return inner_->GetFreeSpace(c); }
    void DeleteFile(const Vorm::Fs::FileDetails& d, const std::string& c) override { inner_->DeleteFile(d, c); }
    Vorm::Fs::OutputStreamPtr OpenOutput(const Vorm::Fs::FileDetails& d, const std::string& c) override {
        return inner_->OpenOutput(d, c);
    }
    Vorm::Fs::OutputStreamPtr EncodeOutput(Vorm::Fs::OutputStreamPtr o, const std::string& f) override {
        return inner_->EncodeOutput(std::move(o), f);
    }
    Vorm::Fs::InputStreamPtr DecodeInput(Vorm::Fs::InputStreamPtr i, const std::string& f) override {
        return inner_->DecodeInput(std::move(i), f);
    }
    std::vector<std::string> ListCaches() override { return inner_->ListCaches(); }
    std::vector<Vorm::Fs::FileDetailsEx> ListFiles(const std::string& c, const std::string& t) override {
        return inner_->ListFiles(c, t);
    }
    COtxValue GetMetaData(const Vorm::Fs::FileDetails& d, const std::string& c) override {
        return inner_->GetMetaData(d, c);
    }
    void SetMetaData(const COtxValue& m, const Vorm::Fs::FileDetails& d, const std::string& c) override {
        inner_->SetMetaData(m, d, c);
    }
    int64_t Copy(std::istream& i, std::ostream& o, size_t n) override { return inner_->Copy(i, o, n); }

private:
    std::shared_ptr<Vorm::Fs::FileStore> inner_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int readers_ = 0;
};

TEST(ContextCtrl, TheStoreIsReadOutsideTheContextLock) {
    vormtest::TestStore backing;
    auto gated = std::make_shared<GatedStore>(backing.store());
    vormtest::ControllerHarness h(gated);
    storeText(backing.store(), "slow.json", R"({"slow":1})");
    h.call(*h.context, "UpdateContext", mapOf({{"data", json(R"({"a":1})")}}));

    auto update = std::async(std::launch::async, [&] {
        return h.call(*h.context, "UpdateContext",
                      mapOf({{"fileName", COtxString("slow.json")}, {"fileType", COtxString("JSON")}}));
    });
    ASSERT_TRUE(gated->waitForReader());
    // The update is inside the store: the context can still be read and cleared.
    auto read = std::async(std::launch::async, [&] { return h.context->GetContext(); });
    const bool readable = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    gated->open();
    EXPECT_TRUE(readable);
    EXPECT_EQ(read.get(), json(R"({"a":1})"));
    EXPECT_EQ(update.get(), "");
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":1,"slow":1})"));
}

// A run that starts while the stored file is read still refuses the update.
TEST(ContextCtrl, ARunStartedDuringTheReadRefusesTheUpdate) {
    vormtest::TestStore backing;
    auto gated = std::make_shared<GatedStore>(backing.store());
    vormtest::ControllerHarness h(gated);
    storeText(backing.store(), "slow.json", R"({"slow":1})");
    auto update = std::async(std::launch::async, [&] {
        return h.call(*h.context, "UpdateContext",
                      mapOf({{"fileName", COtxString("slow.json")}, {"fileType", COtxString("JSON")}}));
    });
    ASSERT_TRUE(gated->waitForReader());
    h.startRun();
    gated->open();
    EXPECT_EQ(update.get(), "Fail: Cannot update context while a sequence is running");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    h.endRun();
}

}  // namespace
