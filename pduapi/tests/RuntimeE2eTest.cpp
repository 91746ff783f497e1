// The built VormRuntime with a root description file that names a copy of libzorvEmbPDU.so
// (forwarding to the simulated D-PDU API) beside the simulated D-PDU API itself: both answer alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuntimeLibrary/tests/MapOf.h"
#include "RuntimeLibrary/tests/e2e/RuntimeProcess.h"
#include "pduapi/tests/LibraryFolder.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "outside/Valdex/Valdex.h"

using vormtest::mapOf;
using vormtest::RuntimeProcess;

namespace {

// Takes one entry of a map answer, with the empty type as the fallback argument. Calls nest where
// an answer holds maps inside maps, as for the name of a module or its interfaceProperties.
COtxValue member(const COtxValue& map, const char* key) { return OTX::GetParameter(map, key, OTX::EmptyType); }

// One root file names both suppliers, and session() puts the same requests to either of them in a
// runtime of its own. The paths are built from temp_, so temp_ must stay declared before root_ and
// scenario_.
class RuntimeThroughZorv : public ::testing::Test {
protected:
    void SetUp() override {
        // Both files and the variable must be in place before session() creates the runtime.
        simpdutest::writeRootFile(root_,
                                  {{"SIM", "Simulated D-PDU API", "Vorm", SIMPDU_LIBRARY},
                                   {"ZORV", "D-PDU API library", "Vorm", "file://" + folder_.libraryFile().string()}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
        // The 12400 for module 1 comes back twice in a session: as the answer to
        // ReadBatteryVoltage and as the value of BatteryVoltageEvent.
        simpdutest::writeScenario(scenario_, "module 1 1 AVAIL Alpha\nmodule 2 13400 AVAIL Beta\nvbatt 1 12400\n");
    }
    void TearDown() override {
        // The runtime goes before the variable it was started with. After a completed session()
        // the pointer is already null and this does nothing.
        runtime_.reset();
        ::unsetenv("PDU_ROOT_FILE");
    }
    // A failed request is reported with its name and the whole response, but the session goes on:
    // the expectation is not fatal, so the returned value may then be no real answer.
    COtxValue success(const std::string& name, const COtxValue& parameters = COtxMap()) {
        // Ids run on across sessions: a session makes seven requests, so the first uses 1 to 7 and
        // the second 8 to 14.
        const long long id = ++lastId_;
        runtime_->request(name, id, parameters);
        const COtxValue response = runtime_->finalResponse(id);
        EXPECT_EQ(member(response, "type").String(), "Success") << name << ": " << response;
        return member(response, "value");
    }
    bool waitForEvent(const std::string& name, const COtxValue& value) {
        // Each try goes through all that responses() gives, so an event that came before this call
        // can still match. Type, name and value must all agree.
        return vormtest::waitFor([&] {
            for (const COtxValue& r : runtime_->responses())
                if (member(r, "type").String() == "Event" && member(r, "response").String() == name &&
                    member(r, "value") == value)
                    return true;
            return false;
        });
    }
    // The answers of one supplier to the requests of a workshop page; beforeRelease runs before
    // ReleaseSupplier, which ends the supplier and everything it has not yet done.
    std::vector<COtxValue> session(const std::string& supplier, const std::function<void()>& beforeRelease = {}) {
        runtime_ =
            std::make_unique<RuntimeProcess>(std::vector<std::string>{"-r", temp_.path().string()}, temp_.path());
        // The position of an answer matters to the test: 1 is SelectSupplier, 3 SelectModule, 4
        // ReadBatteryVoltage. A request added in between shifts them.
        std::vector<COtxValue> answers;
        answers.push_back(success("GetSuppliers"));
        answers.push_back(success("SelectSupplier", mapOf({{"libraryShortName", COtxString(supplier)},
                                                           {"libraryOptions", COtxString(options())}})));
        answers.push_back(success("GetModules"));
        answers.push_back(
            success("SelectModule", mapOf({{"moduleName", COtxString("Alpha")}, {"activateDoIP", COtxBool(false)}})));
        // Events are awaited here but not put into the answers, so their timing cannot upset the
        // comparison of the two suppliers.
        EXPECT_TRUE(waitForEvent("ModuleStatusChangeEvent", COtxInt(0x8060))) << supplier;
        answers.push_back(success("ReadBatteryVoltage"));
        // Awaited while the module is still selected, before ReleaseModule below.
        EXPECT_TRUE(waitForEvent("BatteryVoltageEvent", COtxInt(12400))) << supplier;
        answers.push_back(success("ReleaseModule"));
        // An empty std::function throws when called, hence the test. The module is released by
        // now, the supplier not yet.
        if (beforeRelease) beforeRelease();
        answers.push_back(success("ReleaseSupplier"));
        // Ends the runtime before the caller reads the trace or starts the next session.
        runtime_.reset();
        return answers;
    }
    std::string options() const { return "scenario='" + scenario_.string() + "'"; }

    vormtest::TempDir temp_;
    zorvtest::LibraryFolder folder_{zorvtest::forwardingIni("SimPDU.dll")};
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::unique_ptr<RuntimeProcess> runtime_;
    long long lastId_ = 0;
};

}  // namespace

TEST_F(RuntimeThroughZorv, AnswersAsTheSimulatedApiDoesAndTracesTheCalls) {
    std::vector<COtxValue> direct = session("SIM");
    // The simulated API calls the library's callback on its own event thread, which PDUDestruct
    // stops with what it has not yet delivered: the module's status reaches the page without it
    // (fetched right after the callback was registered), so its trace is awaited before the release.
    const std::string callback = "--> *** wrDPDU_API_handleEvent  hMod=0x1";
    std::vector<COtxValue> through = session("ZORV", [&] {
        EXPECT_TRUE(vormtest::waitFor([&] { return folder_.log().find(callback) != std::string::npos; }))
            << folder_.log();
    });
    ASSERT_EQ(direct.size(), through.size());
    // The selected supplier's own name.
    direct[1] = through[1] = COtxValue();
    // Only the supplier inside interfaceProperties is blanked, on both sides alike. The inner call
    // replaces that entry, the outer one puts the changed map back, and the rest of the answer is
    // still compared.
    for (COtxValue* selected : {&direct[3], &through[3]})
        *selected = vormtest::withEntries(
            *selected, {{"interfaceProperties", vormtest::withEntries(member(*selected, "interfaceProperties"),
                                                                      {{"supplier", COtxString("")}})}});
    for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(through[i], direct[i]) << "answer " << i;
    // Equal answers could both be wrong, so the voltage is also held against the scenario's
    // number.
    EXPECT_EQ(through[4].Int(), 12400);
    const std::string trace = folder_.log();
    // Each piece is searched from the start of the trace, so their order is not checked. Some stop
    // before a part that varies, such as what follows docroot=.
    for (const char* line : {"--> PDUConstruct  OptionStr=docroot=", "--> PDUModuleConnect  hMod=0x1",
                             "--> PDUIoCtl  hMod=0x1  hCLL=0xffffffff  IoCtlCommandId=0x6 (PDU_IOCTL_READ_VBATT)",
                             callback.c_str(), "<-- End of PDUDestruct:0x0(PDU_STATUS_NOERROR)", "unload dll "})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

namespace {

// The library in local-server mode: <root>/ZORV_EMB with its scenario, <root>/lib the library.
class RuntimeThroughZorvEmb : public ::testing::Test {
protected:
    void SetUp() override {
        // The same port goes into the library's ini file and the server's scenario, so that the
        // two meet.
        const std::string port = std::to_string(vormtest::freeLoopbackPort());
        vormtest::writeFile(folder_.iniFile(), "[Config]\nMode=3\nLogFlags=7\nPort=" + port + "\n");
        std::filesystem::copy_file(ZORV_EMB_PROGRAM, folder_.root() / "ZORV_EMB");
        // Two voltages are given so that the reading changes: the test waits for the event with
        // the second, 12900.
        vormtest::writeFile(folder_.root() / "ZORV_EMB.scenario",
                            "port " + port + "\nidle 1500\nmodule 1 AVAIL Zorv VCI\nvbatt 1 12600 12900\nclose 8000\n");
        simpdutest::writeRootFile(root_,
                                  {{"ZORV", "D-PDU API library", "Vorm", "file://" + folder_.libraryFile().string()}});
        ::setenv("PDU_ROOT_FILE", root_.c_str(), 1);
    }
    void TearDown() override {
        // The test releases neither module nor supplier, so the runtime is still running here and
        // is ended before the folders go.
        runtime_.reset();
        ::unsetenv("PDU_ROOT_FILE");
    }
    // Returns the whole response unchecked, unlike success() above, because the last request of
    // the test may fail.
    COtxValue request(const std::string& name, const COtxValue& parameters = COtxMap()) {
        const long long id = ++lastId_;
        runtime_->request(name, id, parameters);
        return runtime_->finalResponse(id);
    }

    vormtest::TempDir temp_;
    // No ini text is given here: SetUp writes it once the port is known.
    zorvtest::LibraryFolder folder_{std::nullopt};
    std::filesystem::path root_ = temp_ / "pdu_api_root.xml";
    std::unique_ptr<RuntimeProcess> runtime_;
    long long lastId_ = 0;
};

}  // namespace

TEST_F(RuntimeThroughZorvEmb, ModulesAndVoltageOfTheLocalServerAndTheErrorEventWhenItCloses) {
    runtime_ = std::make_unique<RuntimeProcess>(std::vector<std::string>{"-r", temp_.path().string()}, temp_.path());
    const COtxValue suppliers = request("GetSuppliers");
    EXPECT_EQ(member(suppliers, "type").String(), "Success") << suppliers;
    const COtxValue selected = request(
        "SelectSupplier", mapOf({{"libraryShortName", COtxString("ZORV")}, {"libraryOptions", COtxString("")}}));
    EXPECT_EQ(member(selected, "type").String(), "Success") << selected;
    const COtxValue modules = request("GetModules");
    ASSERT_EQ(member(modules, "type").String(), "Success") << modules;
    // Fatal, because the next line takes element 0, which an empty list does not have.
    ASSERT_EQ(member(modules, "value").List().size(), 1u);
    EXPECT_EQ(member(member(modules, "value").List()[0], "name"), COtxString("Zorv VCI"));
    const COtxValue module =
        request("SelectModule", mapOf({{"moduleName", COtxString("Zorv VCI")}, {"activateDoIP", COtxBool(false)}}));
    EXPECT_EQ(member(module, "type").String(), "Success") << module;
    const COtxValue voltage = request("ReadBatteryVoltage");
    // Only success is checked: the scenario has two readings, and the event below settles the
    // value.
    EXPECT_EQ(member(voltage, "type").String(), "Success") << voltage;
    // The monitor reports the voltage as the server's readings change.
    EXPECT_TRUE(vormtest::waitFor([&] {
        for (const COtxValue& r : runtime_->responses())
            if (member(r, "response").String() == "BatteryVoltageEvent" && member(r, "value") == COtxInt(12900))
                return true;
        return false;
    }));
    // The server ends the connection; the next command finds it and the page hears of it.
    ASSERT_TRUE(vormtest::waitFor([&] { return folder_.log().find("<<C") != std::string::npos; })) << folder_.log();
    // Sent only after the trace shows the close, since an earlier request could still be answered
    // normally. Its own answer is ignored; the ErrorEvent counts, whatever its value.
    request("GetModules");
    EXPECT_TRUE(vormtest::waitFor([&] {
        for (const COtxValue& r : runtime_->responses())
            if (member(r, "type").String() == "Event" && member(r, "response").String() == "ErrorEvent") return true;
        return false;
    })) << folder_.log();
}
