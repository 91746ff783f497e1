// The "Module" controller end to end: the built VormRuntime on pipes, with the simulated D-PDU
// API named by a root description file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using simpdutest::recordedCalls;
using vormtest::mapOf;
using vormtest::RuntimeProcess;

namespace {

// Only module 2 has Ethernet, which the DoIP tests rely on. Every line ends with a newline so that
// tests can append their own lines.
const char* const BaseScenario =
    "module 1 1 AVAIL Alpha\n"
    "module 2 13400 AVAIL Beta\n"
    "ethernet 2\n";

COtxValue member(const COtxValue& map, const char* key) { return OTX::GetParameter(map, key, OTX::EmptyType); }

// Drives the program as a child process. Two files connect a test with the simulated API: the
// scenario file says what the API simulates, and the record file collects the calls that reached
// it.
class ModuleE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // BARE points to a library that does not exist: it can be listed, but selecting it must
        // fail.
        simpdutest::writeRootFile(root_, {{"SIM", "Simulated D-PDU API", "Vorm", SIMPDU_LIBRARY},
                                          {"BARE", "", "Nobody", "file:///nonexistent/Bare.dll"}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);  // handed on to the program
        std::filesystem::create_directories(docs_);
        scenario(BaseScenario);
    }
    void TearDown() override {
        // Ends the program before the variable and the temporary folder it works with go away.
        runtime_.reset();
        ::unsetenv("PDU_ROOT_FILE");
    }

    // Adds the record line to every scenario, so that a test replacing the text in the middle of a
    // run does not lose the recording. The text passed in has to end with a newline.
    void scenario(const std::string& text) {
        simpdutest::writeScenario(scenarioFile_, text + "record " + record_.string() + "\n");
    }
    // Not part of SetUp(), so that a test can write its own scenario before the program starts.
    void start() {
        runtime_ = std::make_unique<RuntimeProcess>(std::vector<std::string>{"-r", docs_.string()}, temp_.path());
    }

    // Sends the request and returns its final response ("type" and "value").
    COtxValue request(const std::string& name, const COtxValue& parameters = COtxMap()) {
        // Ids count up from 1. They never meet the 0 that events carry, and each answer belongs to
        // exactly one request.
        const long long id = ++lastId_;
        runtime_->request(name, id, parameters);
        const COtxValue response = runtime_->finalResponse(id);
        EXPECT_NE(response.Type(), OTX::EmptyType) << name << ": no answer";
        return response;
    }
    COtxValue success(const std::string& name, const COtxValue& parameters = COtxMap()) {
        const COtxValue response = request(name, parameters);
        // request() has already reported the missing answer; an empty value is returned instead of
        // looking into a response that is not there.
        if (response.Type() == OTX::EmptyType) return COtxValue();
        EXPECT_EQ(member(response, "type").String(), "Success") << name << ": " << response;
        return member(response, "value");
    }
    // Returns the text of the failure, or "(none)" when no answer came. Comparing with "(none)"
    // therefore checks that the program answered, without fixing the wording.
    std::string failure(const std::string& name, const COtxValue& parameters = COtxMap()) {
        const COtxValue response = request(name, parameters);
        if (response.Type() == OTX::EmptyType) return "(none)";
        EXPECT_EQ(member(response, "type").String(), "Fail") << name << ": " << response;
        return member(response, "value").ToString().String();
    }
    void selectSupplier() {
        EXPECT_EQ(success("SelectSupplier",
                          mapOf({{"libraryShortName", COtxString("SIM")}, {"libraryOptions", COtxString(options())}})),
                  COtxString("SIM"));
    }
    // Without doip the parameter is left out altogether, which is a different case from passing
    // false: the controller then tries to activate DoIP.
    COtxValue selectModule(const std::string& name, std::optional<bool> doip = std::nullopt) {
        COtxValue parameters = mapOf({{"moduleName", COtxString(name)}});
        if (doip) parameters.Map()[COtxString("activateDoIP")] = COtxBool(*doip);
        return success("SelectModule", parameters);
    }
    std::string options() const { return "scenario='" + scenarioFile_.string() + "'"; }

    // Values of the events of that name so far.
    std::vector<COtxValue> events(const std::string& name) const {
        std::vector<COtxValue> values;
        for (const COtxValue& r : runtime_->responses()) {
            if (member(r, "type").String() != "Event" || member(r, "response").String() != name) continue;
            // Events answer no request, so their id is 0.
            EXPECT_EQ(member(r, "id").Int(), 0);
            values.push_back(member(r, "value"));
        }
        return values;
    }
    // Looks through all events received so far on each try, so one that arrived before this call
    // counts too.
    bool waitForEvent(const std::string& name, const COtxValue& value) {
        return vormtest::waitFor([&] {
            for (const COtxValue& v : events(name))
                if (v == value) return true;
            return false;
        });
    }
    // Matches by the start of the line: "PDUModule" finds both PDUModuleConnect and
    // PDUModuleDisconnect, in the order they were called.
    std::vector<std::string> calls(const std::string& prefix) const { return recordedCalls(record_, prefix); }

    // Declared before the paths made from it and before runtime_, so it is also destroyed after
    // them.
    vormtest::TempDir temp_;
    std::filesystem::path docs_ = temp_ / "docs";
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    std::filesystem::path scenarioFile_ = temp_ / "scenario.txt";
    std::filesystem::path record_ = temp_ / "calls.txt";
    std::unique_ptr<RuntimeProcess> runtime_;
    long long lastId_ = 0;
};

TEST_F(ModuleE2e, SuppliersComeFromTheRootDescriptionFile) {
    start();
    // No supplier is selected yet: the list comes from the root file alone, and the missing BARE
    // library does not disturb it.
    const COtxValue suppliers = success("GetSuppliers");
    ASSERT_EQ(suppliers.Type(), OTX::ListType);
    ASSERT_EQ(suppliers.List().size(), 2u);
    EXPECT_EQ(suppliers.List()[0], mapOf({{"name", COtxString("SIM")},
                                          {"description", COtxString("Simulated D-PDU API")},
                                          {"supplier", COtxString("Vorm")}}));
    EXPECT_EQ(
        suppliers.List()[1],
        mapOf({{"name", COtxString("BARE")}, {"description", COtxString("")}, {"supplier", COtxString("Nobody")}}));
    // The version record of the communication interface is listed.
    bool quorra = false;
    const COtxValue versions = success("GetVersions");
    for (const COtxValue& record : versions.List()) quorra = quorra || member(record, "name") == COtxString("Quorra");
    EXPECT_TRUE(quorra);
}

TEST_F(ModuleE2e, SelectSupplierHandsTheOptionTextOnUnchanged) {
    start();
    EXPECT_EQ(failure("SelectSupplier",
                      mapOf({{"libraryShortName", COtxString("NONE")}, {"libraryOptions", COtxString("")}})),
              "Unknown D-PDU API: NONE");
    EXPECT_EQ(
        failure("SelectSupplier", mapOf({{"libraryShortName", COtxString("BARE")}, {"libraryOptions", COtxString("")}}))
            .rfind("Unable to load /nonexistent/libBare.so: ", 0),
        0u);
    // The library options are required, even where they would be empty.
    EXPECT_NE(failure("SelectSupplier", mapOf({{"libraryShortName", COtxString("SIM")}})), "(none)");
    selectSupplier();
    // docroot='<folder>' of the command line, then the library options, with nothing between.
    EXPECT_EQ(calls("PDUConstruct"),
              (std::vector<std::string>{"PDUConstruct \"docroot='" + docs_.string() + "'" + options() + "\" -> 0"}));
}

TEST_F(ModuleE2e, RequestsInTheWrongOrderFail) {
    start();
    EXPECT_EQ(failure("GetModules"), "No supplier selected");
    EXPECT_EQ(failure("SelectModule", mapOf({{"moduleName", COtxString("Alpha")}})), "No supplier selected");
    EXPECT_EQ(failure("ReadBatteryVoltage"), "No default interface selected");
    EXPECT_EQ(failure("ReleaseModule"), "Module not selected");
    // Unlike ReleaseModule, releasing the supplier succeeds when there is none.
    EXPECT_EQ(success("ReleaseSupplier"), COtxString(""));
    selectSupplier();
    // With a supplier selected, the same request now gets as far as looking up the name.
    EXPECT_EQ(failure("SelectModule", mapOf({{"moduleName", COtxString("Omega")}})), "Unknown module: Omega");
    EXPECT_NE(failure("SelectModule"), "(none)");  // no module name
    EXPECT_EQ(failure("ReadBatteryVoltage"), "No default interface selected");
    EXPECT_EQ(failure("ReleaseModule"), "Module not selected");
    EXPECT_EQ(success("ReleaseSupplier"), COtxString(""));  // without a selected module
    // Two ReleaseSupplier requests but one PDUDestruct: the first had no API to close.
    EXPECT_EQ(calls("PDUDestruct"), (std::vector<std::string>{"PDUDestruct -> 0"}));
}

TEST_F(ModuleE2e, ModulesSelectionVoltageAndRelease) {
    // Replaces the scenario of SetUp() before the program starts and reads it.
    scenario(std::string(BaseScenario) + "vbatt 1 12400\n");
    start();
    selectSupplier();
    const COtxValue modules = success("GetModules");
    ASSERT_EQ(modules.List().size(), 2u);
    // Beta is available but not connected, which is status 0x8063; a connected module shows
    // 0x8060, as Alpha does further down.
    EXPECT_EQ(modules.List()[1], mapOf({{"type", COtxInt(13400)},
                                        {"name", COtxString("Beta")},
                                        {"status", COtxInt(0x8063)},
                                        {"selected", COtxBool(false)}}));

    const COtxValue selected = selectModule("Alpha");
    EXPECT_EQ(member(selected, "moduleName"), COtxString("Alpha"));
    EXPECT_EQ(member(member(selected, "interfaceProperties"), "name"), COtxString("Alpha"));
    // Alpha has no Ethernet: the DoIP activation failed quietly.
    EXPECT_EQ(
        calls("PDUIoCtl 1 4294967295 19"),
        (std::vector<std::string>{
            "PDUIoCtl 1 4294967295 19 {ItemType=6145 Data={EthernetSenseState=1 EthernetActPinNumber=8}} -> 98"}));
    EXPECT_EQ(success("ReadBatteryVoltage").Int(), 12400);
    const COtxValue alpha = success("GetModules").List()[0];
    EXPECT_EQ(member(alpha, "selected"), COtxBool(true));
    // 32864 is 0x8060.
    EXPECT_EQ(member(alpha, "status").Int(), 32864);  // ready

    EXPECT_EQ(success("ReleaseModule"), COtxString("Alpha"));
    // The first release also took away the default interface, so the voltage request fails below
    // although the supplier is still selected.
    EXPECT_EQ(failure("ReleaseModule"), "Module not selected");
    EXPECT_EQ(failure("ReadBatteryVoltage"), "No default interface selected");
    EXPECT_EQ(success("ReleaseSupplier"), COtxString(""));
    // One connect and one disconnect in all: releasing the supplier afterwards must not disconnect
    // the module a second time.
    EXPECT_EQ(calls("PDUModule"), (std::vector<std::string>{"PDUModuleConnect 1 -> 0", "PDUModuleDisconnect 1 -> 0"}));
    EXPECT_EQ(calls("PDUDestruct"), (std::vector<std::string>{"PDUDestruct -> 0"}));
}

TEST_F(ModuleE2e, EthernetIsSwitchedOnlyWhenAsked) {
    start();
    selectSupplier();
    selectModule("Beta", false);
    // Passing false must suppress the switching call itself, not just its effect. 4294967295 is
    // 0xFFFFFFFF, the undefined handle.
    EXPECT_TRUE(calls("PDUIoCtl 2 4294967295 19").empty());
    EXPECT_EQ(success("ReleaseModule"), COtxString("Beta"));
    // Without the parameter Ethernet is switched on, and the release switches it off again. The
    // list below holds only this pair, so the release after the first selection switched nothing.
    selectModule("Beta");
    EXPECT_EQ(success("ReleaseModule"), COtxString("Beta"));
    EXPECT_EQ(
        calls("PDUIoCtl 2 4294967295 19"),
        (std::vector<std::string>{
            "PDUIoCtl 2 4294967295 19 {ItemType=6145 Data={EthernetSenseState=1 EthernetActPinNumber=8}} 1 -> 0",
            "PDUIoCtl 2 4294967295 19 {ItemType=6145 Data={EthernetSenseState=0 EthernetActPinNumber=8}} 0 -> 0"}));
}

TEST_F(ModuleE2e, BatteryMonitorReportsOnlyChangesPastItsThreshold) {
    // Successive readings of module 1. Against the reported 12000, 12100 differs by 100 and is
    // kept back, while 12260 differs by 260 and is reported; the second 12260 brings no change.
    scenario(std::string(BaseScenario) + "vbatt 1 12000 12100 12260 12260\n");
    start();
    selectSupplier();
    selectModule("Alpha");
    // Read at once, then every poll period: 12000 (first), 12100 (too close), 12260.
    EXPECT_TRUE(waitForEvent("BatteryVoltageEvent", COtxInt(12260)));
    // Taken after the 12260 event has arrived, so an event for 12100 would already be among these
    // and make three.
    const std::vector<COtxValue> reported = events("BatteryVoltageEvent");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].Int(), 12000);
    EXPECT_EQ(reported[1].Int(), 12260);
    EXPECT_EQ(success("ReleaseModule"), COtxString("Alpha"));
}

TEST_F(ModuleE2e, ScenarioChangesReachThePageAsEvents) {
    start();
    selectSupplier();
    selectModule("Alpha");
    EXPECT_TRUE(waitForEvent("ModuleStatusChangeEvent", COtxInt(0x8060)));  // connected: ready

    // Rewrites the file while the program runs; the simulated API picks up the new module without
    // a new selection.
    scenario(std::string(BaseScenario) + "module 3 1 AVAIL Gamma\n");
    EXPECT_TRUE(waitForEvent("ModuleListChangeEvent", COtxString("")));
    EXPECT_EQ(success("GetModules").List().size(), 3u);

    std::string notReady = BaseScenario;
    // Replaces the 16 characters of "module 1 1 AVAIL" and leaves the name behind them. As the
    // text starts from BaseScenario again, Gamma disappears as well.
    notReady.replace(notReady.find("module 1 1 AVAIL"), 16, "module 1 1 NOT_READY");
    scenario(notReady);
    EXPECT_TRUE(waitForEvent("ModuleStatusChangeEvent", COtxInt(0x8061)));

    // The module is lost: "ErrorEvent" with the lost-communication code, and it is no longer
    // available. Its release still works.
    scenario(notReady + "lost 1\n");
    EXPECT_TRUE(waitForEvent("ErrorEvent", COtxInt(262)));
    EXPECT_TRUE(waitForEvent("ModuleStatusChangeEvent", COtxInt(0x8062)));
    // The module is lost but still selected, so the error comes from the API call and not from the
    // check for a default interface.
    EXPECT_EQ(failure("ReadBatteryVoltage").rfind("PDUIoCtl PDU_IOCTL_READ_VBATT failed", 0), 0u);
    EXPECT_EQ(success("ReleaseModule"), COtxString("Alpha"));
}

TEST_F(ModuleE2e, SecondSelectionAndReleaseWhileMonitoringNeverHang) {
    // Different voltages for the two modules, so that a reading tells which one it came from.
    scenario(std::string(BaseScenario) + "vbatt 1 12000\nvbatt 2 11000\n");
    start();
    selectSupplier();
    selectModule("Alpha");
    selectModule("Alpha");  // the monitor is running: it restarts
    // Selects Beta without releasing Alpha first.
    EXPECT_EQ(member(selectModule("Beta", false), "moduleName"), COtxString("Beta"));
    // 11000 can only come from module 2, so the monitor has moved to Beta.
    EXPECT_TRUE(waitForEvent("BatteryVoltageEvent", COtxInt(11000)));
    EXPECT_EQ(success("ReadBatteryVoltage").Int(), 11000);
    // Release right after a selection, while the monitor takes its first reading.
    for (int i = 0; i < 5; ++i) {
        // Repeated because the outcome depends on how far the monitor has got when the release
        // arrives.
        selectModule("Alpha", false);
        EXPECT_EQ(success("ReleaseModule"), COtxString("Alpha"));
    }
    selectModule("Alpha", false);
    // The module is still selected and monitored here, so releasing the supplier has to end both.
    EXPECT_EQ(success("ReleaseSupplier"), COtxString(""));
    // Compares the counts instead of fixed calls: however often the selections above connected,
    // each connection must have been closed.
    EXPECT_EQ(calls("PDUModuleDisconnect").size(), calls("PDUModuleConnect").size());
    EXPECT_EQ(success("GetSuppliers").List().size(), 2u);  // still serving
}

TEST_F(ModuleE2e, EndOfInputReleasesTheSelectedModule) {
    scenario(std::string(BaseScenario) + "vbatt 1 12000\n");
    start();
    selectSupplier();
    selectModule("Alpha");
    // Makes sure that the monitor is at work when the input ends.
    EXPECT_TRUE(waitForEvent("BatteryVoltageEvent", COtxInt(12000)));
    runtime_->closeInput();
    // Waiting for the exit also means the record is complete before it is read below. No release
    // was requested, so the disconnect and the destruct come from the program's own shutdown.
    EXPECT_EQ(runtime_->waitForExit(), 0);
    EXPECT_EQ(calls("PDUModuleDisconnect"), (std::vector<std::string>{"PDUModuleDisconnect 1 -> 0"}));
    EXPECT_EQ(calls("PDUDestruct"), (std::vector<std::string>{"PDUDestruct -> 0"}));
}

}  // namespace
