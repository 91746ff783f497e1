// The shared context: merging updates given inline, as JSON text and from the file store,
// clearing, the refusal while a sequence runs, and reads of the store outside the context lock.
#include "RuntimeLibrary/ContextCtrl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <sstream>

#include "RuntimeLibrary/FileStoreHelper.h"
#include "RuntimeLibrary/tests/ControllerHarness.h"
#include "RuntimeLibrary/tests/ForwardingStore.h"
#include "RuntimeLibrary/tests/MapOf.h"
#include "outside/VormFileStore/FileStoreConstants.h"

using vormtest::mapOf;

namespace {

// Expected contexts are built by parsing, so the tests compare values and not JSON text.
COtxValue json(const char* text) { return OTX::FromJSON(text); }

// Stores the text under the type "JSON", the same type string the tests pass as "fileType" when
// they ask for the file.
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
    // A key that is already present takes the new value, even of another type: "a" goes from the
    // number 1 to the array [3], while "b", which the update does not mention, stays.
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
    // The stored file follows the same merge rule as inline data: its "a" replaces [3] by 0, "d"
    // is added, and "b" and "c" survive.
    EXPECT_EQ(h.context->GetContext(), json(R"({"a":0,"b":"two","c":true,"d":{"e":1.5}})"));

    EXPECT_EQ(h.call(ctx, "ClearContext", mapOf({})), "");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    // Request names are matched with their case, so the lower-case spelling reaches the
    // unknown-request error.
    EXPECT_EQ(h.call(ctx, "updatecontext", mapOf({})), "Fail: Internal error - no such request: updatecontext");
}

// Starts from a context holding one key and checks after each refused update that exactly this key
// is left, so a failure must come before the first change to the context.
TEST(ContextCtrl, FailedUpdatesChangeNothing) {
    vormtest::ControllerHarness h;
    auto& ctx = *h.context;
    h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"keep":1})")}}));
    storeText(h.testStore.store(), "list.json", "[1,2]");
    storeText(h.testStore.store(), "broken.json", "{");
    // The inline values fail because they are an array, the text of an array, malformed text or a
    // number; the file requests fail in the same ways or because of the file name or cache name.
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
        // With start position 0, rfind can match only at the very beginning, so this tests for the
        // prefix and leaves the rest of the message open.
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
    // The full message is compared here: four of the five updates would also fail without a run,
    // and a different text would show that their value had been looked at first.
    for (const COtxValue& p : updates) {
        EXPECT_EQ(h.call(ctx, "UpdateContext", p), "Fail: Cannot update context while a sequence is running")
            << p.ToJSON().String();
        EXPECT_EQ(h.context->GetContext(), json(R"({"a":1})"));
    }
    // Clearing is not bound by the run check and takes effect at once, while the run is still in
    // the table.
    EXPECT_EQ(h.call(ctx, "ClearContext", mapOf({})), "");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    h.endRun();
    EXPECT_EQ(h.call(ctx, "UpdateContext", mapOf({{"data", json(R"({"b":1})")}})), "");
}

// A store whose reads wait until the test lets them go.
class GatedStore : public vormtest::ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;
    // Opens the gate for good. All waiters are notified because the test thread and the readers
    // share one condition variable.
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until a read has entered the store, or gives up with false after 60 seconds. The
    // reader count never goes down, so a reader that arrived before this call is seen too.
    bool waitForReader() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return readers_ > 0; });
    }

    // Announces the reader first and then blocks until open() was called; the predicate makes a
    // gate opened earlier let the read straight through.
    Vorm::Fs::InputStreamPtr OpenInput(const Vorm::Fs::FileDetails& d, const std::string& c) override {
        std::unique_lock<std::mutex> guard(lock_);
        ++readers_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
        // The lock is released before forwarding, so the real read does not hold up open() or
        // waitForReader().
        guard.unlock();
        return store_->OpenInput(d, c);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int readers_ = 0;
};

TEST(ContextCtrl, TheStoreIsReadOutsideTheContextLock) {
    vormtest::TestStore backing;
    auto gated = std::make_shared<GatedStore>(backing.store());
    vormtest::ControllerHarness h(gated);
    // Written to the backing store directly, past the gate.
    storeText(backing.store(), "slow.json", R"({"slow":1})");
    // Inline data needs no file, so this update finishes although the gate is still closed.
    h.call(*h.context, "UpdateContext", mapOf({{"data", json(R"({"a":1})")}}));

    auto update = std::async(std::launch::async, [&] {
        return h.call(*h.context, "UpdateContext",
                      mapOf({{"fileName", COtxString("slow.json")}, {"fileType", COtxString("JSON")}}));
    });
    ASSERT_TRUE(gated->waitForReader());
    // The update is inside the store: the context can still be read and cleared.
    auto read = std::async(std::launch::async, [&] { return h.context->GetContext(); });
    // The wait is bounded and its outcome kept in a variable: if the update held the context lock
    // while reading, this would turn false after 60 seconds instead of hanging.
    const bool readable = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The gate opens before any result is checked, since update.get() below would otherwise wait
    // for a read that cannot finish.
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
    // The run begins once the update is already inside the store, so a check made only before the
    // read would miss it; the refusal has to come from a check made after the read.
    h.startRun();
    gated->open();
    EXPECT_EQ(update.get(), "Fail: Cannot update context while a sequence is running");
    EXPECT_EQ(h.context->GetContext(), COtxMap());
    h.endRun();
}

}  // namespace
