// The management object over the simulated D-PDU API, found through a root description file.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "outside/Quorra/CManagement.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "testsupport/TestEnv.h"

using namespace ComInterface;
using simpdutest::recordedCalls;
using simpdutest::writeScenario;

namespace {

// Keeps each callback as a pair of kind and event code. The callbacks run on an event thread while
// the test thread reads, hence the mutex.
class RecordingListener : public CPDUEventListener {
public:
    void OnEvent(std::shared_ptr<PDUEventItem> item) override { add("event", item); }
    void OnModuleListChange(std::shared_ptr<PDUEventItem> item) override { add("list", item); }
    void OnModuleStatusChange(std::shared_ptr<PDUEventItem> item) override { add("status", item); }
    void OnError(std::shared_ptr<PDUEventItem> item) override { add("error", item); }

    // Searches everything recorded so far, so an event that came before the call counts too.
    // Nothing is consumed: a second wait for the same pair succeeds at once.
    bool waitFor(const std::string& kind, int code) {
        return vormtest::waitFor([&] {
            std::lock_guard held(lock_);
            for (const auto& [k, c] : seen_)
                if (k == kind && c == code) return true;
            return false;
        });
    }

protected:
    // Virtual so that OwningListener can record an event and then hold up the thread that delivers
    // it.
    virtual void add(const std::string& kind, const std::shared_ptr<PDUEventItem>& item) {
        std::lock_guard held(lock_);
        seen_.emplace_back(kind, item->Code());
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::string, int>> seen_;
};

// Module 1 has two voltage values and no Ethernet; module 2 has Ethernet and no voltage. The tests
// rely on both gaps for their failure cases.
const char* const Scenario =
    "module 1 1 AVAIL Alpha\n"
    "module 2 13400 AVAIL Beta\n"
    "vbatt 1 12000 12500\n"
    "ethernet 2\n";

class Management : public ::testing::Test {
protected:
    void SetUp() override {
        // The record line makes the simulator write its calls to a file, which recordedCalls reads
        // back.
        writeScenario(scenario_, withRecord(Scenario));
        // GONE names a library that does not exist: it can be listed but not selected.
        simpdutest::writeRootFile(root_, {{"SIM", "Simulated D-PDU API", "Vorm", SIMPDU_LIBRARY},
                                          {"GONE", "", "Nobody", "file:///nonexistent/Gone.dll"}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
        listener_ = std::make_shared<RecordingListener>();
        management_ = CreateManagementObject(listener_, "/docs");
    }
    void TearDown() override {
        // Released here because the temporary files must outlast it; the fixture's members go only
        // after TearDown.
        management_.reset();
        ::unsetenv("PDU_ROOT_FILE");
    }
    std::string withRecord(const std::string& text) const { return text + "record " + record_.string() + "\n"; }
    std::string options() const { return "docroot='/docs'scenario='" + scenario_.string() + "'"; }

    // Declared first because the paths below are initialised from it, in the order of declaration.
    vormtest::TempDir temp_;
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::filesystem::path record_ = temp_ / "calls.txt";
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    std::shared_ptr<RecordingListener> listener_;
    std::shared_ptr<CManagement> management_;
};

// Listing loads no library, as GONE appears although its file is missing. Its empty description
// gives no Description key, so its record has two entries where SIM has three.
TEST_F(Management, SuppliersComeFromTheRootDescriptionFile) {
    std::list<SupplierRecord> records;
    management_->GetSuppliers(records, "");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.front(),
              (SupplierRecord{{"ShortName", "SIM"}, {"Description", "Simulated D-PDU API"}, {"SupplierName", "Vorm"}}));
    EXPECT_EQ(records.back(), (SupplierRecord{{"ShortName", "GONE"}, {"SupplierName", "Nobody"}}));
}

// The same management object first fails and then succeeds, so the location has to be looked up
// anew at each GetSuppliers call.
TEST_F(Management, RootFileFromTheRegistryWhenTheEnvironmentNamesNone) {
    ::unsetenv("PDU_ROOT_FILE");
    std::list<SupplierRecord> records;
    EXPECT_THROW(management_->GetSuppliers(records, ""), std::runtime_error);
    const std::filesystem::path registry = temp_ / "registry.reg";
    vormtest::writeFile(registry,
                        "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\r\n\"Root File\"=\"" +
                            root_.string() + "\"\r\n");
    const char* previous = std::getenv("VORM_REGISTRY");
    // Copied because the setenv below may invalidate the storage getenv points to.
    const std::string saved = previous ? previous : "";
    ::setenv("VORM_REGISTRY", registry.c_str(), 1);
    management_->GetSuppliers(records, "");
    ::setenv("VORM_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(records.size(), 2u);
}

// Each failed selection must leave the object usable: after three of them the same object still
// selects SIM.
TEST_F(Management, SelectionFailures) {
    EXPECT_THROW(management_->GetModules(-1), std::runtime_error);
    try {
        management_->SelectSupplier("NONE", "");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown D-PDU API: NONE");
    }
    try {
        management_->SelectSupplier("GONE", "");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unable to load /nonexistent/libGone.so: ", 0), 0u) << e.what();
    }
    try {
        management_->SelectSupplier("SIM", "docroot='/docs'");  // SimPDU finds no scenario
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PDUConstruct failed: D-PDU API status 0x01");
    }
    management_->SelectSupplier("SIM", options());
    try {
        management_->SelectModule("Omega");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown module: Omega");
    }
    // With a supplier but no module there is no interface, and releasing the module is an error,
    // unlike a repeated ReleaseSupplier.
    EXPECT_EQ(management_->GetDefaultInterface(), nullptr);
    EXPECT_THROW(management_->ReleaseModule(), std::runtime_error);
}

// Follows two selections in a row and checks at the end, from the recorded calls, that the first
// module was disconnected before the second was connected.
TEST_F(Management, ModuleSelectionAndItsInterface) {
    management_->SelectSupplier("SIM", options());
    // The argument filters by module type: -1 lists both modules, 13400 only Beta.
    CModuleList modules = management_->GetModules(-1);
    ASSERT_EQ(modules.Size(), 2u);
    EXPECT_EQ(modules.ModuleData(1).Name(), "Beta");
    EXPECT_EQ(modules.ModuleData(1).TypeId(), 13400u);
    EXPECT_EQ(modules.ModuleData(1).Status(), PDU_MODST_AVAIL);
    EXPECT_FALSE(modules.ModuleData(0).Selected());
    EXPECT_EQ(management_->GetModules(13400).Size(), 1u);

    management_->SelectModule("Alpha");
    std::shared_ptr<DefaultInterface> alpha = management_->GetDefaultInterface();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(management_->GetSelectedModuleName(), "Alpha");
    EXPECT_TRUE(management_->GetModules(-1).ModuleData(0).Selected());
    // Selecting connected the module, which takes it from AVAIL to READY.
    EXPECT_EQ(management_->GetModules(-1).ModuleData(0).Status(), PDU_MODST_READY);
    // The scenario's values come one per read, 12000 and then 12500.
    EXPECT_EQ(alpha->GetBatteryVoltage(), 12000u);
    EXPECT_EQ(alpha->GetBatteryVoltage(), 12500u);
    const COtxValue properties = alpha->GetProperties();
    EXPECT_EQ(OTX::GetParameter(properties, "name", OTX::StringType).String(), "Alpha");
    EXPECT_EQ(OTX::GetParameter(properties, "apiName", OTX::StringType).String(), "SimPDU");
    try {
        alpha->ActivateDoIP();
        FAIL();
    } catch (const COtxException& e) {
        EXPECT_EQ(e.Code(), ErrorEthernetNotSupported);
        EXPECT_STREQ(e.what(), "Ethernet not supported");
    }
    EXPECT_FALSE(alpha->IsDoIPActive());

    // Selecting another module releases the first; the old interface ends with it.
    std::shared_ptr<DefaultInterface> beta = management_->SelectModule("Beta");
    beta->ActivateDoIP();
    EXPECT_TRUE(beta->IsDoIPActive());
    EXPECT_THROW(beta->GetBatteryVoltage(), std::runtime_error);  // no voltage in the scenario
    try {
        // The old interface must fail here and not report on Beta, which is now the selected
        // module.
        alpha->GetBatteryVoltage();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Module not selected");
    }
    management_->ReleaseModule();
    EXPECT_EQ(management_->GetDefaultInterface(), nullptr);
    EXPECT_EQ(management_->GetSelectedModuleName(), "");
    EXPECT_THROW(beta->IsDoIPActive(), std::runtime_error);
    management_->ReleaseSupplier();
    management_->ReleaseSupplier();  // nothing selected: nothing to do
    EXPECT_EQ(recordedCalls(record_, "PDUModule"),
              (std::vector<std::string>{"PDUModuleConnect 1 -> 0", "PDUModuleDisconnect 1 -> 0",
                                        "PDUModuleConnect 2 -> 0", "PDUModuleDisconnect 2 -> 0"}));
    // A single entry shows that the second ReleaseSupplier made no further call.
    EXPECT_EQ(recordedCalls(record_, "PDUDestruct"), (std::vector<std::string>{"PDUDestruct -> 0"}));
    // The option text reaches the implementation as it was given.
    EXPECT_EQ(recordedCalls(record_, "PDUConstruct"),
              (std::vector<std::string>{"PDUConstruct \"" + options() + "\" -> 0"}));
}

// The simulator follows changes of its scenario file while it runs, so rewriting the file raises
// the events: a third module changes the list, and the lost line gives both an error and a status
// event.
TEST_F(Management, EventsReachTheListener) {
    management_->SelectSupplier("SIM", options());
    management_->SelectModule("Alpha");
    EXPECT_TRUE(listener_->waitFor("status", PDU_MODST_READY));
    writeScenario(scenario_, withRecord(std::string(Scenario) + "module 3 1 AVAIL Gamma\n"));
    EXPECT_TRUE(listener_->waitFor("list", PDU_INFO_MODULE_LIST_CHG));
    writeScenario(scenario_, withRecord(std::string(Scenario) + "lost 1\n"));
    EXPECT_TRUE(listener_->waitFor("error", PDU_ERR_EVT_LOST_COMM_TO_VCI));
    EXPECT_TRUE(listener_->waitFor("status", PDU_MODST_NOT_AVAIL));
}

// ReleaseSupplier without a ReleaseModule before it must still disconnect the module, exactly
// once, and end the interface the caller holds.
TEST_F(Management, ReleasingTheSupplierEndsTheSelectedModule) {
    management_->SelectSupplier("SIM", options());
    std::shared_ptr<DefaultInterface> alpha = management_->SelectModule("Alpha");
    management_->ReleaseSupplier();
    EXPECT_THROW(alpha->GetBatteryVoltage(), std::runtime_error);
    EXPECT_EQ(recordedCalls(record_, "PDUModuleDisconnect"), (std::vector<std::string>{"PDUModuleDisconnect 1 -> 0"}));
    EXPECT_EQ(recordedCalls(record_, "PDUDestruct"), (std::vector<std::string>{"PDUDestruct -> 0"}));
}

TEST_F(Management, KeepsTheListenerOnlyWeakly) {
    std::weak_ptr<RecordingListener> watched = listener_;
    // This was the last strong reference, so the listener is gone at once unless the management
    // object kept one of its own.
    listener_.reset();
    EXPECT_TRUE(watched.expired());
    management_->SelectSupplier("SIM", options());
    management_->SelectModule("Alpha");  // events now go nowhere
    EXPECT_EQ(management_->GetDefaultInterface()->GetBatteryVoltage(), 12000u);
}

// A listener that owns the management object, as the runtime's module controller does.
class OwningListener : public RecordingListener {
public:
    std::shared_ptr<CManagement> management;
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are guarded by the lock above. The first tells the test that the event thread is
    // in add, the second lets that thread go on.
    bool inside = false;
    bool mayReturn = false;
    // Points to a flag in the test's frame, which outlives the listener; atomic because the
    // destructor runs on the event thread.
    std::atomic<bool>* destroyed = nullptr;
    ~OwningListener() { *destroyed = true; }

protected:
    // Blocks the event thread until the test allows it to return. The local lock is released on
    // leaving add, while the caller's shared pointer still keeps the listener alive.
    void add(const std::string& kind, const std::shared_ptr<PDUEventItem>& item) override {
        RecordingListener::add(kind, item);
        std::unique_lock held(lock);
        inside = true;
        changed.notify_all();
        changed.wait(held, [this] { return mayReturn; });
    }
};

// The last reference to the listener goes away on the event thread, so the management object is
// destroyed from within its own event delivery. That has to finish without a deadlock, down to
// PDUDestruct.
TEST_F(Management, ListenerReleasedInsideAnEventTakesTheManagementAlong) {
    std::atomic<bool> destroyed{false};
    auto owner = std::make_shared<OwningListener>();
    owner->destroyed = &destroyed;
    // No cycle arises: the listener owns the management object, which holds the listener only
    // weakly.
    owner->management = CreateManagementObject(owner, "");
    owner->management->SelectSupplier("SIM", options());
    owner->management->SelectModule("Alpha");  // its status event blocks the event thread in add
    // Stays valid after owner is reset because the event thread, stuck in add, holds a reference.
    // It cannot leave its wait before the lock is released below.
    OwningListener* raw = owner.get();
    std::unique_lock held(raw->lock);
    ASSERT_TRUE(raw->changed.wait_for(held, std::chrono::seconds(20), [&] { return raw->inside; }));
    owner.reset();  // the event thread now holds the last reference
    raw->mayReturn = true;
    raw->changed.notify_all();
    held.unlock();  // raw is not touched after this
    EXPECT_TRUE(vormtest::waitFor([&] { return destroyed.load(); }));
    // The recorded call shows that the management object was torn down completely, not just let
    // go.
    EXPECT_TRUE(vormtest::waitFor([&] { return !recordedCalls(record_, "PDUDestruct").empty(); }));
}

}  // namespace
