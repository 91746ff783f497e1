// The simulated D-PDU API loaded as a client loads it: through the binding of its 29 exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "simulators/SimPDU/Simulator.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "outside/pdu/PduApiBinding.h"
#include "testsupport/TestEnv.h"

using simpdutest::recordedCalls;
using simpdutest::writeScenario;
using vorm::pdu::PduApiBinding;

namespace {

// One callback adds one entry to each vector while holding the lock, so index i of both describes
// the same call. Calls arrive on the simulator's thread while the test thread reads, so the
// vectors are read under the lock as well.
struct CallbackLog {
    std::mutex lock;
    std::vector<std::pair<UNUM32, UNUM32>> calls;  // (hMod, hCLL) per call
    std::vector<T_PDU_EVT_DATA> events;
    // Tag of the latest callback. construct() passes the address of the fixture's log, so a test
    // can check that the pointer comes back unchanged.
    void* apiTag = nullptr;
};
// The callback is a plain function and cannot capture the fixture, so it finds the log here.
// onEvent uses the pointer without a null check, so it must be set for as long as the library can
// still call back.
CallbackLog* g_log = nullptr;

// It notes the call and fetches nothing; the items stay queued until the test thread takes them
// with PDUGetEventItem. The unnamed fourth argument, the tag of the link, is not kept.
void onEvent(T_PDU_EVT_DATA event, UNUM32 hMod, UNUM32 hCLL, void*, void* apiTag) {
    std::lock_guard held(g_log->lock);
    g_log->calls.emplace_back(hMod, hCLL);
    g_log->events.push_back(event);
    g_log->apiTag = apiTag;
}

// The expectations of most tests are tied to these lines: module 3 cannot be connected, voltages
// exist for module 1 alone, the Ethernet switch and the info text belong to module 2, and the
// request 22 F1 90 is answered with 62 F1 90 41. The last line ends with a newline so that tests
// can append more lines directly.
const char* const BaseScenario =
    "module 1 1 AVAIL Alpha\n"
    "module 2 13400 AVAIL Beta\n"
    "module 3 1 NOT_AVAIL Gamma\n"
    "vbatt 1 12000 12100 12260\n"
    "ethernet 2\n"
    "info 2 VCI='B 2' SN=7\n"
    "response 22F190 62F19041\n";

// Each test gets its own loaded library, temporary directory, scenario and record. SetUp loads the
// library but does not construct the API, so a test can still rewrite the scenario before it calls
// construct() or connect().
class SimPdu : public ::testing::Test {
protected:
    // The log is in place before the library is loaded. The scenario can be written after loading
    // because it is read at PDUConstruct.
    void SetUp() override {
        g_log = &log_;
        pdu_ = std::make_unique<PduApiBinding>(SIMPDU_LIBRARY);
        writeScenario(scenario_, withRecord(BaseScenario));
    }
    // The order matters: PDUDestruct ends the API, the reset unloads the library, and only then is
    // g_log cleared, because a callback before that would still use it. The status is ignored
    // since a test may have destructed already or never constructed, which gives
    // PDU_ERR_PDUAPI_NOT_CONSTRUCTED.
    void TearDown() override {
        (*pdu_)->PDUDestruct();
        pdu_.reset();
        g_log = nullptr;
    }

    // The scenario text with the record file of this test.
    std::string withRecord(const std::string& text) const { return text + "record " + record_.string() + "\n"; }

    // Returns the status instead of checking it, because several tests expect the construction to
    // be refused.
    T_PDU_ERROR construct() {
        // A named, non-const string, because PDUConstruct takes a writable char pointer. The path
        // is quoted inside the option, as in scenario='/tmp/t/scenario.txt'.
        std::string options = "scenario='" + scenario_.string() + "'";
        return (*pdu_)->PDUConstruct(options.data(), &log_);
    }
    // Constructs, registers the callback for the system and connects module hMod.
    void connect(UNUM32 hMod) {
        // A failed ASSERT_ leaves connect() but not the test that called it, so the test runs on
        // and its own checks fail as well.
        ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
        // Registered before the module is connected, so that the PDU_MODST_READY event raised by
        // the connect already reaches the callback.
        ASSERT_EQ((*pdu_)->PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onEvent), PDU_STATUS_NOERROR);
        ASSERT_EQ((*pdu_)->PDUModuleConnect(hMod), PDU_STATUS_NOERROR);
    }
    // An unknown name is no error to the API: the status is still PDU_STATUS_NOERROR and the id
    // becomes PDU_ID_UNDEF. Callers that care must therefore compare the id. The name is copied
    // because the API takes a writable char pointer.
    UNUM32 objectId(T_PDU_OBJT type, const char* name) {
        UNUM32 id = 0;
        std::string text = name;
        EXPECT_EQ((*pdu_)->PDUGetObjectId(type, text.data(), &id), PDU_STATUS_NOERROR) << name;
        return id;
    }
    UNUM32 ioCtlId(const char* name) { return objectId(PDU_OBJT_IO_CTRL, name); }
    // The resource data of UDS on CAN at the two CAN pins, with the ids the simulator gives.
    struct CanResource {
        // The pins are stored beside the data that should point to them. Copying the struct does
        // not redirect data.pDLCPinData, so each user sets the pointer on its own object after the
        // copy.
        PDU_PIN_DATA pins[2];
        PDU_RSC_DATA data;
    };
    CanResource canResource() {
        // Pin 6 gets the HI type and pin 14 the LOW type; the 2 announces two pins. The pin
        // pointer stays null here, and a link created before it is set is refused with
        // PDU_ERR_INVALID_PARAMETERS.
        CanResource resource{{{6, objectId(PDU_OBJT_PINTYPE, "HI")}, {14, objectId(PDU_OBJT_PINTYPE, "LOW")}},
                             {objectId(PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN"),
                              objectId(PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2"), 2, nullptr}};
        return resource;
    }
    // The voltage is written only on success; on failure the caller's variable keeps its value.
    // Each successful read also moves the module's voltage script on by one step, so the number of
    // calls matters to a test.
    T_PDU_ERROR readVbatt(UNUM32 hMod, UNUM32& voltage) {
        PDU_DATA_ITEM* out = nullptr;
        const T_PDU_ERROR status =
            (*pdu_)->PDUIoCtl(hMod, PDU_HANDLE_UNDEF, ioCtlId(PDU_IOCTL_READ_VBATT), nullptr, &out);
        // An output item exists only on success. It belongs to the client and is given back here
        // after the value has been copied, otherwise PDUDestruct would count it as not given back.
        if (status == PDU_STATUS_NOERROR) {
            EXPECT_EQ(out->ItemType, PDU_IT_IO_UNUM32);
            voltage = *static_cast<UNUM32*>(out->pData);
            EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(out)), PDU_STATUS_NOERROR);
        }
        return status;
    }
    // Waits for the next event item of a queue; null when none came.
    PDU_EVENT_ITEM* nextEvent(UNUM32 hMod, UNUM32 hCLL) {
        // Stays null if no poll succeeds before waitFor gives up, which is how callers see that
        // nothing came. A returned item is owned by the caller and has to go through destroy().
        PDU_EVENT_ITEM* item = nullptr;
        vormtest::waitFor([&] { return (*pdu_)->PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR; });
        return item;
    }
    void destroy(PDU_EVENT_ITEM* item) {
        EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)), PDU_STATUS_NOERROR);
    }
    // A link of module hMod, connected and with communication started, its events fetched.
    UNUM32 startedLink(UNUM32 hMod) {
        // The link handle starts undefined, so if the creation fails the later calls do not hit
        // some other link by chance.
        UNUM32 hCLL = PDU_HANDLE_UNDEF, hCoP = 0;
        // No resource data is passed, which works because resource id 1 is named instead. With
        // null data and PDU_ID_UNDEF the creation is refused.
        EXPECT_EQ((*pdu_)->PDUCreateComLogicalLink(hMod, nullptr, 1, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        EXPECT_EQ((*pdu_)->PDUConnect(hMod, hCLL), PDU_STATUS_NOERROR);
        EXPECT_EQ((*pdu_)->PDUStartComPrimitive(hMod, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &hCoP),
                  PDU_STATUS_NOERROR);
        // Empties the queue of the ONLINE, COMM_STARTED and STARTCOMM finished events, so that the
        // first event a test sees afterwards belongs to the primitive it starts. No waiting is
        // needed because these events are queued by the time the calls return.
        for (PDU_EVENT_ITEM* item = nullptr; (*pdu_)->PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR;)
            destroy(item);
        return hCLL;
    }
    // Starts a SENDRECV of 22 F1 90 with the cycle counts and time.
    UNUM32 startCycles(UNUM32 hMod, UNUM32 hCLL, SNUM32 send, SNUM32 receive, UNUM32 time, void* tag = nullptr) {
        // These bytes match the response line of BaseScenario, so each receive cycle yields a
        // result instead of a timeout.
        UNUM8 request[] = {0x22, 0xF1, 0x90};
        // The struct begins with the time, while the parameters of this helper end with it:
        // startCycles(1, hCLL, 3, 3, 1) fills {1, 3, 3, ...}. A count of -1 repeats without end.
        PDU_COP_CTRL_DATA control{time, send, receive, 0, {0, nullptr}, 0, nullptr};
        UNUM32 hCoP = 0;
        EXPECT_EQ((*pdu_)->PDUStartComPrimitive(hMod, hCLL, PDU_COPT_SENDRECV, 3, request, &control, tag, &hCoP),
                  PDU_STATUS_NOERROR);
        return hCoP;
    }
    // The item type of an event, and for status items the state.
    static std::pair<T_PDU_IT, UNUM32> kindOf(const PDU_EVENT_ITEM* item) {
        // What pData points to depends on ItemType, so the type is checked before each cast. The
        // value is copied out, and the call has to come before the item is destroyed.
        if (item->ItemType == PDU_IT_STATUS) return {item->ItemType, *static_cast<T_PDU_STATUS*>(item->pData)};
        if (item->ItemType == PDU_IT_ERROR)
            return {item->ItemType, static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId};
        // Other items, such as results, have no state to report and get 0. An expected result is
        // therefore written as {PDU_IT_RESULT, 0}.
        return {item->ItemType, 0};
    }
    // Fetches events of the link until one is the state; their kinds in order.
    std::vector<std::pair<T_PDU_IT, UNUM32>> eventsUntil(UNUM32 hMod, UNUM32 hCLL, T_PDU_STATUS state, UNUM32 hCoP) {
        // The wanted state is included as the last element. If the events dry up first, nextEvent
        // returns null and the shorter list is returned, so the caller's comparison fails with the
        // kinds that did arrive.
        std::vector<std::pair<T_PDU_IT, UNUM32>> kinds;
        while (PDU_EVENT_ITEM* item = nextEvent(hMod, hCLL)) {
            // Each fetched item must belong to this one primitive, so the helper suits a link on
            // which no other primitive or link state event is pending.
            EXPECT_EQ(item->hCop, hCoP);
            kinds.push_back(kindOf(item));
            destroy(item);
            if (kinds.back() == std::make_pair(PDU_IT_STATUS, static_cast<UNUM32>(state))) break;
        }
        return kinds;
    }

    CallbackLog log_;
    // Declared before the two paths, because their initialisers use it and members are initialised
    // in the order of declaration.
    vormtest::TempDir temp_;
    std::filesystem::path scenario_ = temp_ / "scenario.txt";
    std::filesystem::path record_ = temp_ / "calls.txt";
    // Held by pointer so that SetUp and TearDown decide when the library is loaded and unloaded.
    // The binding itself is reached with *pdu_ and its function table with the arrow after that,
    // hence (*pdu_)->.
    std::unique_ptr<PduApiBinding> pdu_;
};

TEST(SimPduBinding, AllTwentyNineFunctionsBindByName) {
    // Binding needs no scenario and no construction, so this test does without the fixture.
    PduApiBinding pdu(SIMPDU_LIBRARY);
    EXPECT_TRUE(pdu.complete());
    EXPECT_TRUE(pdu.missing().empty());
    // The assertion stops the test before front() and back() could be called on an empty list. The
    // two names checked next pin the ends of the list's order.
    ASSERT_EQ(vorm::pdu::pduFunctionNames().size(), 29u);
    EXPECT_EQ(vorm::pdu::pduFunctionNames().front(), "PDUConstruct");
    EXPECT_EQ(vorm::pdu::pduFunctionNames().back(), "PDUGetTimestamp");
    EXPECT_NE(pdu->PDUGetTimestamp, nullptr);
    EXPECT_NE(pdu->PDUIoCtl, nullptr);
}

TEST(SimPduBinding, MissingLibraryAndMissingFunctionsAreReported) {
    vormtest::TempDir temp;
    try {
        // The constructor throws when the library cannot be loaded, so reaching the next line is
        // already a failure.
        PduApiBinding pdu((temp / "libNone.so").string());
        FAIL() << "loaded a missing library";
    } catch (const std::runtime_error& e) {
        // Only the start of the message is compared, since the loader's own reason follows the
        // colon and differs between systems.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to load " + (temp / "libNone.so").string() + ": ", 0), 0u)
            << e.what();
    }
    // A shared library that is no D-PDU API: it loads, and all 29 names are missing.
    PduApiBinding other(VORM_OTHER_LIBRARY);
    // Missing functions do not make the constructor throw. They stay null in the table, so a
    // client has to ask complete() or missing() before it calls through the binding.
    EXPECT_FALSE(other.complete());
    EXPECT_EQ(other.missing(), vorm::pdu::pduFunctionNames());
    EXPECT_EQ(other->PDUConstruct, nullptr);
}

TEST(SimPduBinding, LibraryPathsFromRootFileUris) {
    EXPECT_EQ(vorm::pdu::libraryPath("file:///opt/pdu/SimPDU.dll"), "/opt/pdu/libSimPDU.so");
    // Backslashes become slashes, and the extension is recognised in capitals too: C:\pdu\X.DLL
    // gives C:/pdu/libX.so. A name that already ends in .so, as in the next check, comes back
    // unchanged.
    EXPECT_EQ(vorm::pdu::libraryPath("C:\\pdu\\X.DLL"), "C:/pdu/libX.so");
    EXPECT_EQ(vorm::pdu::libraryPath("/opt/pdu/libY.so"), "/opt/pdu/libY.so");
    // A bare name stays bare, with no directory put before it. The mapping works on the text, and
    // the file need not exist.
    EXPECT_EQ(vorm::pdu::libraryPath("NotThere.dll"), "libNotThere.so");
}

TEST_F(SimPdu, ConstructionOrder) {
    PDU_MODULE_ITEM* modules = nullptr;
    // Apart from PDUConstruct, calls are refused until the API is constructed.
    EXPECT_EQ((*pdu_)->PDUGetModuleIds(&modules), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ((*pdu_)->PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    // Valid options that name no scenario. The refusal also depends on SIMPDU_SCENARIO being unset
    // and on no scenario lying beside the library, as those are the other places where one is
    // looked for.
    char none[] = "docroot='/x'";
    EXPECT_EQ((*pdu_)->PDUConstruct(none, nullptr), PDU_ERR_FCT_FAILED);  // no scenario named
    EXPECT_EQ(construct(), PDU_STATUS_NOERROR);
    // A second construction is refused but leaves the first in force, which is why the PDUDestruct
    // after it still succeeds.
    EXPECT_EQ(construct(), PDU_ERR_SHARING_VIOLATION);
    EXPECT_EQ((*pdu_)->PDUDestruct(), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    // The record puts the option string in double quotes around the single quotes of the path.
    const std::string options = "\"scenario='" + scenario_.string() + "'\"";
    // The early refused calls have no line, because the path of the record comes from the scenario
    // and none had been read yet. The statuses are written in decimal, so
    // PDU_ERR_SHARING_VIOLATION, 0x21, appears as 33.
    EXPECT_EQ(recordedCalls(record_, "PDU"),
              (std::vector<std::string>{"PDUConstruct " + options + " -> 0", "PDUConstruct " + options + " -> 33",
                                        "PDUDestruct -> 0"}));
}

TEST_F(SimPdu, ScenarioForcesStatusesAndRecordsThem) {
    // A status line makes the named function return that value instead of doing its work. Here
    // 0x21 is PDU_ERR_SHARING_VIOLATION although nothing else holds the API.
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "status PDUConstruct 0x21\n"));
    EXPECT_EQ(construct(), PDU_ERR_SHARING_VIOLATION);
    PDU_MODULE_ITEM* modules = nullptr;
    EXPECT_EQ((*pdu_)->PDUGetModuleIds(&modules), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);  // not constructed

    // For PDUIoCtl the line names an I/O control id before the status, so just id 6 is forced to
    // 0x11 while others answer normally.
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "status PDUGetModuleIds 1\n"
                                                                    "status PDUIoCtl 6 0x11\n"));
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUGetModuleIds(&modules), PDU_ERR_FCT_FAILED);
    // The forced status returns no item, so there is nothing to give back.
    EXPECT_EQ(modules, nullptr);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(1), PDU_STATUS_NOERROR);
    UNUM32 voltage = 0;
    EXPECT_EQ(readVbatt(1, voltage), PDU_ERR_COMM_PC_TO_VCI_FAILED);  // READ_VBATT is I/O control 6
    PDU_DATA_ITEM* out = nullptr;
    EXPECT_EQ((*pdu_)->PDUIoCtl(1, PDU_HANDLE_UNDEF, ioCtlId(PDU_IOCTL_GET_CABLE_ID), nullptr, &out),
              PDU_ERR_ID_NOT_SUPPORTED);  // another id answers as always
    // Both constructions are in the same file, so a later construction adds to the record and does
    // not start it anew.
    const std::vector<std::string> constructs = recordedCalls(record_, "PDUConstruct");
    ASSERT_EQ(constructs.size(), 2u);
    EXPECT_TRUE(constructs[0].ends_with("-> 33")) << constructs[0];
    EXPECT_TRUE(constructs[1].ends_with("-> 0")) << constructs[1];
    // One line although the function was called twice: the first call came while the API was not
    // constructed and was not recorded.
    EXPECT_EQ(recordedCalls(record_, "PDUGetModuleIds"), std::vector<std::string>{"PDUGetModuleIds -> 1"});
    // A forced call is recorded with the id alone. The call for the cable id is written in the
    // full form, which has the module handle 1 after the name, so this prefix does not find it.
    EXPECT_EQ(recordedCalls(record_, "PDUIoCtl 6"), std::vector<std::string>{"PDUIoCtl 6 -> 17"});
}

TEST_F(SimPdu, ScenarioFromTheEnvironmentWhenTheOptionsNameNone) {
    ::setenv("SIMPDU_SCENARIO", scenario_.c_str(), 1);
    char options[] = "docroot='/x'";
    // The status is kept and checked after the variable has been unset, so that a later test in
    // the same process does not inherit it.
    const T_PDU_ERROR status = (*pdu_)->PDUConstruct(options, nullptr);
    ::unsetenv("SIMPDU_SCENARIO");
    EXPECT_EQ(status, PDU_STATUS_NOERROR);
}

TEST_F(SimPdu, ACopyOfTheLibraryReadsTheScenarioBesideIt) {
    // The copy's own scenario wins over the environment's; the library itself has none beside it.
    const std::filesystem::path copy = temp_ / "libSimPDU2.so";
    // A separate file is loaded as a library of its own, with its own global state. Loading the
    // same path twice would share one simulator.
    std::filesystem::copy_file(SIMPDU_LIBRARY, copy);
    const std::filesystem::path copyRecord = temp_ / "calls2.txt";
    // The scenario is found by the library's name with the extension replaced: libSimPDU2.so reads
    // libSimPDU2.scenario in the same directory. It names its own record, so the calls of the two
    // libraries stay apart.
    writeScenario(temp_ / "libSimPDU2.scenario", "module 7 1 AVAIL Seventh\nrecord " + copyRecord.string() + "\n");
    ::setenv("SIMPDU_SCENARIO", scenario_.c_str(), 1);
    auto second = std::make_unique<PduApiBinding>(copy.string());
    // Null options leave the environment as the source for the first library, while the copy finds
    // its own file. Both statuses are kept until the variable is unset.
    const T_PDU_ERROR first = (*pdu_)->PDUConstruct(nullptr, nullptr);
    const T_PDU_ERROR other = (*second)->PDUConstruct(nullptr, nullptr);
    ::unsetenv("SIMPDU_SCENARIO");
    ASSERT_EQ(first, PDU_STATUS_NOERROR);
    ASSERT_EQ(other, PDU_STATUS_NOERROR);
    // Takes the function table as an argument, so the item is given back through the same library
    // that returned it.
    const auto moduleCount = [](const vorm::pdu::PduFunctions& f) {
        PDU_MODULE_ITEM* modules = nullptr;
        EXPECT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
        const UNUM32 count = modules ? modules->NumEntries : 0;
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules));
        return count;
    };
    // Three modules come from BaseScenario and one from the copy's file, which shows that each
    // library holds its own scenario.
    EXPECT_EQ(moduleCount(pdu_->functions()), 3u);
    EXPECT_EQ(moduleCount(second->functions()), 1u);
    EXPECT_EQ((*second)->PDUDestruct(), PDU_STATUS_NOERROR);
    second.reset();  // the unload is recorded after PDUDestruct
    // The empty prefix matches each line, so this compares the whole record. Null options are
    // recorded as an empty pair of quotes, and the count of items is written during PDUDestruct,
    // before that call's own line.
    EXPECT_EQ(recordedCalls(copyRecord, ""),
              (std::vector<std::string>{"PDUConstruct \"\" -> 0", "PDUGetModuleIds -> 0", "# items not given back: 0",
                                        "PDUDestruct -> 0", "# unloaded"}));
    EXPECT_EQ(recordedCalls(record_, "PDUGetModuleIds"), std::vector<std::string>{"PDUGetModuleIds -> 0"});
}

TEST_F(SimPdu, GetModuleIdsListsTheScenarioModules) {
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ((*pdu_)->PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    // These are assertions because the loop below indexes three entries and must not run on a
    // shorter list.
    ASSERT_EQ(modules->ItemType, PDU_IT_MODULE_ID);
    ASSERT_EQ(modules->NumEntries, 3u);
    // The values repeat the module lines of BaseScenario, in the order in which the scenario lists
    // them.
    const struct {
        UNUM32 hMod, type;
        const char* name;
        T_PDU_STATUS status;
    } expected[] = {
        {1, 1, "Alpha", PDU_MODST_AVAIL}, {2, 13400, "Beta", PDU_MODST_AVAIL}, {3, 1, "Gamma", PDU_MODST_NOT_AVAIL}};
    for (UNUM32 i = 0; i < 3; ++i) {
        EXPECT_EQ(modules->pModuleData[i].hMod, expected[i].hMod);
        EXPECT_EQ(modules->pModuleData[i].ModuleTypeId, expected[i].type);
        EXPECT_STREQ(modules->pModuleData[i].pVendorModuleName, expected[i].name);
        // Index 1 is module 2, which has an info line; the others get the default text SimPDU.
        EXPECT_STREQ(modules->pModuleData[i].pVendorAdditionalInfo, i == 1 ? "VCI='B 2' SN=7" : "SimPDU");
        EXPECT_EQ(modules->pModuleData[i].ModuleStatus, expected[i].status);
    }
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules)), PDU_STATUS_NOERROR);
    // Without a place for the list there is nothing to return, and the call is refused instead of
    // writing through null.
    EXPECT_EQ((*pdu_)->PDUGetModuleIds(nullptr), PDU_ERR_INVALID_PARAMETERS);
}

TEST_F(SimPdu, ModuleConnectReportsReadyAndDisconnectEndsIt) {
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onEvent), PDU_STATUS_NOERROR);
    // Three refusals with different causes: a handle the scenario does not have gives 96 in the
    // record, a module listed as not available gives 17, and disconnecting one that is not
    // connected gives 163.
    EXPECT_EQ((*pdu_)->PDUModuleConnect(9), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ((*pdu_)->PDUModuleConnect(3), PDU_ERR_COMM_PC_TO_VCI_FAILED);  // not available
    EXPECT_EQ((*pdu_)->PDUModuleDisconnect(1), PDU_ERR_MODULE_NOT_CONNECTED);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(1), PDU_STATUS_NOERROR);

    T_PDU_STATUS status{};
    UNUM32 time = 0, extra = 0;
    EXPECT_EQ((*pdu_)->PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &status, &time, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(status, PDU_MODST_READY);
    // The same state is also queued as an event under the module handle with no link handle.
    PDU_EVENT_ITEM* item = nextEvent(1, PDU_HANDLE_UNDEF);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ItemType, PDU_IT_STATUS);
    EXPECT_EQ(*static_cast<T_PDU_STATUS*>(item->pData), PDU_MODST_READY);
    destroy(item);
    // The module has no callback of its own: the system callback hears of it, with the API tag.
    EXPECT_TRUE(vormtest::waitFor([&] {
        // The callback comes from another thread and may be late, so the log is polled and locked
        // anew on each attempt. The expected pair is module 1 with no link.
        std::lock_guard held(log_.lock);
        return !log_.calls.empty() && log_.calls.back() == std::make_pair(1u, PDU_HANDLE_UNDEF);
    }));
    EXPECT_EQ(log_.apiTag, &log_);

    EXPECT_EQ((*pdu_)->PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &status, &time, &extra), PDU_STATUS_NOERROR);
    // The module falls back to available, so it could be connected again.
    EXPECT_EQ(status, PDU_MODST_AVAIL);
    // This prefix covers both connects and disconnects, so their order relative to each other is
    // checked too, refused calls included.
    EXPECT_EQ(recordedCalls(record_, "PDUModule"),
              (std::vector<std::string>{"PDUModuleConnect 9 -> 96", "PDUModuleConnect 3 -> 17",
                                        "PDUModuleDisconnect 1 -> 163", "PDUModuleConnect 1 -> 0",
                                        "PDUModuleDisconnect 1 -> 0"}));
}

TEST_F(SimPdu, ReadVbattFollowsTheVoltageScript) {
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    // Other tests pass 6 and 19 as plain numbers, so these two checks guard those literals.
    EXPECT_EQ(ioCtlId(PDU_IOCTL_READ_VBATT), 6u);
    EXPECT_EQ(ioCtlId(PDU_IOCTL_SET_ETH_SWITCH_STATE), 19u);
    EXPECT_EQ(ioCtlId("PDU_IOCTL_NONE"), PDU_ID_UNDEF);
    UNUM32 voltage = 0;
    // The refused read takes nothing from the script: the first read after the connect still gives
    // 12000.
    EXPECT_EQ(readVbatt(1, voltage), PDU_ERR_MODULE_NOT_CONNECTED);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(1), PDU_STATUS_NOERROR);
    // Four reads of a script with three values: 12000, 12100, 12260, and then 12260 again, because
    // the last value repeats once the script is used up.
    for (UNUM32 expected : {12000u, 12100u, 12260u, 12260u}) {
        ASSERT_EQ(readVbatt(1, voltage), PDU_STATUS_NOERROR);
        EXPECT_EQ(voltage, expected);
    }
    PDU_DATA_ITEM* out = nullptr;
    // Reading needs somewhere to put the output item. The next check uses 24, an id the simulator
    // does not support, with valid arguments.
    EXPECT_EQ((*pdu_)->PDUIoCtl(1, PDU_HANDLE_UNDEF, 6, nullptr, nullptr), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ((*pdu_)->PDUIoCtl(1, PDU_HANDLE_UNDEF, 24, nullptr, &out), PDU_ERR_ID_NOT_SUPPORTED);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(2), PDU_STATUS_NOERROR);
    EXPECT_EQ(readVbatt(2, voltage), PDU_ERR_ID_NOT_SUPPORTED);  // no voltages in the scenario
}

TEST_F(SimPdu, EthernetSwitchOnlyWhereTheScenarioHasOne) {
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(1), PDU_STATUS_NOERROR);
    // Both modules are connected, so the refusal for module 1 below comes from its missing
    // ethernet line and not from its connection state.
    ASSERT_EQ((*pdu_)->PDUModuleConnect(2), PDU_STATUS_NOERROR);
    PDU_IO_ETH_SWITCH_STATE on{1, 8};
    PDU_DATA_ITEM input{PDU_IT_IO_ETH_SWITCH_STATE, &on};
    // Setting the switch returns no data, so a null output pointer is accepted here, while the
    // missing input in the last check is refused.
    EXPECT_EQ((*pdu_)->PDUIoCtl(2, PDU_HANDLE_UNDEF, 19, &input, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUIoCtl(1, PDU_HANDLE_UNDEF, 19, &input, nullptr), PDU_ERR_ID_NOT_SUPPORTED);
    EXPECT_EQ((*pdu_)->PDUIoCtl(2, PDU_HANDLE_UNDEF, 19, nullptr, nullptr), PDU_ERR_INVALID_PARAMETERS);
}

// Every I/O control by its scope, its input item and its output from the scenario, checked on the
// answer, the output word and the record line.
TEST_F(SimPdu, IoCtlsTakeTheirInputAndAnswerFromTheScenario) {
    // Each line gives a module, an I/O control id and the output word, in decimal or hex. The
    // record writes decimal, so 0xAB appears as 171 and 0x10 as 16.
    const std::string outputs = "ioctl 1 8 5000\nioctl 1 15 0xAB\nioctl 1 17 1\nioctl 1 21 2\nioctl 1 22 0x10\n";
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + outputs));
    connect(1);
    ASSERT_EQ((*pdu_)->PDUModuleConnect(2), PDU_STATUS_NOERROR);
    UNUM32 hCLL = 0;
    CanResource resource = canResource();
    // The pointer is set on this object after canResource() has returned it, so it refers to pins
    // that live as long as the test.
    resource.data.pDLCPinData = resource.pins;
    ASSERT_EQ((*pdu_)->PDUCreateComLogicalLink(1, &resource.data, PDU_ID_UNDEF, nullptr, &hCLL, nullptr),
              PDU_STATUS_NOERROR);
    const std::string link = std::to_string(hCLL);

    // The item below points at this variable and several rows share it; the text in pinText has to
    // carry the same value.
    UNUM32 pin = 15;
    PDU_DATA_ITEM unum32{PDU_IT_IO_UNUM32, &pin};
    PDU_IO_PROG_VOLTAGE_DATA voltage{5000, 15};
    PDU_DATA_ITEM progVoltage{PDU_IT_IO_PROG_VOLTAGE, &voltage};
    PDU_IO_ENTITY_ADDRESS_DATA entity{0, 0};
    PDU_DATA_ITEM entityAddress{PDU_IT_IO_ENTITY_ADDRESS, &entity};
    PDU_IO_VEHICLE_ID_REQUEST vehicle{0, nullptr, 0, 0, 0, nullptr};
    PDU_DATA_ITEM vehicleId{PDU_IT_IO_VEHICLE_ID_REQUEST, &vehicle};
    // The right item type but no data behind it, which must be refused as firmly as a missing
    // item.
    PDU_DATA_ITEM noData{PDU_IT_IO_UNUM32, nullptr};
    // How the record prints an input item: the type in decimal, then its fields by name. These
    // texts repeat the values of the structs above, so both have to change together.
    const std::string pinText = "{ItemType=4096 Data=15}";
    const std::string entityText = "{ItemType=6146 Data={LogicalAddress=0 DoIPCtrlTimeout=0}}";
    const std::string voltageText = "{ItemType=4097 Data={ProgVoltage_mv=5000 PinOnDLC=15}}";
    const std::string vehicleText =
        "{ItemType=6144 Data={PreselectionMode=0 PreselectionValue=NULL CombinationMode=0 VehicleDiscoveryTime=0 "
        "NumDestinationAddresses=0 DestinationAddresses=NULL}}";
    // Each row is one call with its expected answer. An empty word means that no output item may
    // appear. The row that reads the voltage expects 12000 because it is the first read in this
    // test; another one before it would move the script to 12100.
    const struct {
        UNUM32 hMod;
        bool onLink;  // else PDU_HANDLE_UNDEF
        UNUM32 id;
        PDU_DATA_ITEM* input;
        T_PDU_ERROR status;
        std::optional<UNUM32> word;
        std::string recordTail;  // after "PDUIoCtl <hMod> <hCLL> <id> "
    } cases[] = {
        {1, false, 8, nullptr, PDU_STATUS_NOERROR, 5000, "NULL => 5000 -> 0"},
        {1, true, 15, nullptr, PDU_STATUS_NOERROR, 0xAB, "NULL => 171 -> 0"},  // a module's I/O control on a link
        {1, false, 17, &unum32, PDU_STATUS_NOERROR, 1, pinText + " => 1 -> 0"},
        {1, false, 17, nullptr, PDU_ERR_INVALID_PARAMETERS, {}, "NULL -> 80"},
        {1, false, 21, &entityAddress, PDU_STATUS_NOERROR, 2, entityText + " => 2 -> 0"},
        {1, false, 22, &unum32, PDU_STATUS_NOERROR, 16, pinText + " => 16 -> 0"},
        {1, false, 22, nullptr, PDU_ERR_INVALID_PARAMETERS, {}, "NULL -> 80"},
        {1, false, 22, &progVoltage, PDU_ERR_INVALID_PARAMETERS, {}, voltageText + " -> 80"},
        {1, false, 22, &noData, PDU_ERR_INVALID_PARAMETERS, {}, "{ItemType=4096 Data=NULL} -> 80"},
        {1, false, 7, &progVoltage, PDU_STATUS_NOERROR, {}, voltageText + " -> 0"},
        {1, false, 10, &unum32, PDU_STATUS_NOERROR, {}, pinText + " -> 0"},
        {1, false, 23, &vehicleId, PDU_STATUS_NOERROR, {}, vehicleText + " -> 0"},
        {1, false, 20, &entityAddress, PDU_ERR_ID_NOT_SUPPORTED, {}, entityText + " -> 98"},
        {1, false, 16, nullptr, PDU_ERR_INVALID_HANDLE, {}, "NULL -> 96"},  // a link's I/O control needs a link
        {1, true, 16, nullptr, PDU_STATUS_NOERROR, {}, "NULL -> 0"},
        {1, true, 6, nullptr, PDU_STATUS_NOERROR, 12000, "NULL => 12000 -> 0"},
        {2, false, 8, nullptr, PDU_ERR_ID_NOT_SUPPORTED, {}, "NULL -> 98"},  // no output in the scenario
        {1, false, 24, nullptr, PDU_ERR_ID_NOT_SUPPORTED, {}, "NULL -> 98"},
    };
    std::vector<std::string> expected;
    // The expected record is built in the same pass, so the order of the rows is also the order of
    // its lines.
    for (const auto& c : cases) {
        const UNUM32 handle = c.onLink ? hCLL : PDU_HANDLE_UNDEF;
        const std::string what = "I/O control " + std::to_string(c.id) + ": " + c.recordTail;
        PDU_DATA_ITEM* out = nullptr;
        EXPECT_EQ((*pdu_)->PDUIoCtl(c.hMod, handle, c.id, c.input, &out), c.status) << what;
        // Checks both directions: an output that was expected must exist, and one that was not
        // expected must stay null. Stopping here keeps the code below from reading a missing word.
        ASSERT_EQ(out != nullptr, c.word.has_value()) << what;
        if (out) {
            EXPECT_EQ(out->ItemType, PDU_IT_IO_UNUM32) << what;
            EXPECT_EQ(*static_cast<UNUM32*>(out->pData), *c.word) << what;
            EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(out)), PDU_STATUS_NOERROR);
        }
        // The first row becomes "PDUIoCtl 1 ", the decimal value of PDU_HANDLE_UNDEF, and then " 8
        // NULL => 5000 -> 0".
        expected.push_back("PDUIoCtl " + std::to_string(c.hMod) + " " + std::to_string(handle) + " " +
                           std::to_string(c.id) + " " + c.recordTail);
    }
    // Compared before the two calls below, which are not part of the table and could add lines of
    // their own.
    EXPECT_EQ(recordedCalls(record_, "PDUIoCtl"), expected);

    // An output I/O control without a place for its output, and a handle that is no link of the module.
    EXPECT_EQ((*pdu_)->PDUIoCtl(1, PDU_HANDLE_UNDEF, 8, nullptr, nullptr), PDU_ERR_INVALID_PARAMETERS);
    PDU_DATA_ITEM* out = nullptr;
    // The link exists but belongs to module 1, so together with module 2 its handle is invalid,
    // although READ_VBATT works on that link through its own module.
    EXPECT_EQ((*pdu_)->PDUIoCtl(2, hCLL, 6, nullptr, &out), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SimPdu, ScenarioRewritesBecomeEvents) {
    connect(1);
    // The connect queued a READY event for the module. It is taken out first so that the next
    // event of this queue is the change made by the rewrite below.
    PDU_EVENT_ITEM* ready = nextEvent(1, PDU_HANDLE_UNDEF);
    ASSERT_NE(ready, nullptr);
    destroy(ready);

    // A module more: the module list changed (system queue).
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "module 4 1 AVAIL Delta\n"));
    // Two undefined handles select the system queue, since a changed module list belongs to no
    // single module.
    PDU_EVENT_ITEM* info = nextEvent(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ItemType, PDU_IT_INFO);
    EXPECT_EQ(static_cast<PDU_INFO_DATA*>(info->pData)->InfoCode, PDU_INFO_MODULE_LIST_CHG);
    destroy(info);

    // The connected module changes its state.
    std::string text = std::string(BaseScenario);
    // The 16 characters are exactly "module 1 1 AVAIL", so the name after them stays and the line
    // becomes "module 1 1 NOT_READY Alpha".
    text.replace(text.find("module 1 1 AVAIL"), 16, "module 1 1 NOT_READY");
    writeScenario(scenario_, withRecord(text));
    PDU_EVENT_ITEM* status = nextEvent(1, PDU_HANDLE_UNDEF);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->ItemType, PDU_IT_STATUS);
    EXPECT_EQ(*static_cast<T_PDU_STATUS*>(status->pData), PDU_MODST_NOT_READY);
    destroy(status);

    // The communication to it is lost: an error item, then it is not available any more.
    writeScenario(scenario_, withRecord(text + "lost 1\n"));
    PDU_EVENT_ITEM* error = nextEvent(1, PDU_HANDLE_UNDEF);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ItemType, PDU_IT_ERROR);
    EXPECT_EQ(static_cast<PDU_ERROR_DATA*>(error->pData)->ErrorCodeId, PDU_ERR_EVT_LOST_COMM_TO_VCI);
    destroy(error);
    UNUM32 voltage = 0;
    // The answer is a communication failure and not PDU_ERR_MODULE_NOT_CONNECTED, so a client can
    // tell a lost module from one it did not connect.
    EXPECT_EQ(readVbatt(1, voltage), PDU_ERR_COMM_PC_TO_VCI_FAILED);

    // A scenario that cannot be read changes nothing and is noted in the record.
    writeScenario(scenario_, withRecord("module one\n"));
    // Polled, because the simulator notices a rewritten file in its own time and no call of the
    // client reports it.
    EXPECT_TRUE(vormtest::waitFor([&] { return !recordedCalls(record_, "# scenario not taken").empty(); }));
}

TEST_F(SimPdu, LogicalLinkAnswersFromTheResponseTable) {
    connect(1);
    UNUM32 hCLL = 0;
    CanResource resource = canResource();
    resource.data.pDLCPinData = resource.pins;
    int tag = 0;
    ASSERT_EQ((*pdu_)->PDUCreateComLogicalLink(1, &resource.data, PDU_ID_UNDEF, &tag, &hCLL, nullptr),
              PDU_STATUS_NOERROR);
    UNUM8 request[] = {0x22, 0xF1, 0x90};
    UNUM32 hCoP = 0;
    // The two refusals show the required order: the link has to be connected and then started with
    // STARTCOMM before it takes a SENDRECV.
    EXPECT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &hCoP),
              PDU_ERR_CLL_NOT_CONNECTED);
    ASSERT_EQ((*pdu_)->PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, nullptr, &hCoP),
              PDU_ERR_CLL_NOT_STARTED);

    // ComParams are kept per link.
    UNUM32 p2 = 50;
    // ComParam 12 is set from a local variable and read back below as a separate item, which the
    // client has to give back.
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &p2};
    ASSERT_EQ((*pdu_)->PDUSetComParam(1, hCLL, &param), PDU_STATUS_NOERROR);
    PDU_PARAM_ITEM* read = nullptr;
    ASSERT_EQ((*pdu_)->PDUGetComParam(1, hCLL, 12, &read), PDU_STATUS_NOERROR);
    EXPECT_EQ(*static_cast<UNUM32*>(read->pComParamData), 50u);
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
    // Id 13 was not set on this link and BaseScenario gives no value for it, so there is nothing
    // to return.
    EXPECT_EQ((*pdu_)->PDUGetComParam(1, hCLL, 13, &read), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    UNUM8 bytes[] = {0x3E, 0x00, 0x00, 0x00, 0x00};  // room for the too long ParamActLen below
    // At most 4 bytes, of which 2 are used. The item below points at this struct, so later changes
    // to ParamActLen are seen by each call that passes the item.
    PDU_PARAM_BYTEFIELD_DATA field{4, 2, bytes};
    PDU_PARAM_ITEM message{PDU_IT_PARAM, 36, PDU_PT_BYTEFIELD, PDU_PC_TESTER_PRESENT, &field};
    ASSERT_EQ((*pdu_)->PDUSetComParam(1, hCLL, &message), PDU_STATUS_NOERROR);
    // An actual length of 5 exceeds the maximum of 4, which the simulator refuses.
    field.ParamActLen = 5;
    EXPECT_EQ((*pdu_)->PDUSetComParam(1, hCLL, &message), PDU_ERR_INVALID_PARAMETERS);

    // The unique response table comes back as it was set, and its first id marks the results.
    PDU_ECU_UNIQUE_RESP_DATA ecu{7, 2, nullptr};
    // The items are copied but still point at p2 and field. That is why the length is put back to
    // 2 before the table is set; otherwise the table would carry the length 5.
    PDU_PARAM_ITEM ecuParams[] = {param, message};
    field.ParamActLen = 2;
    ecu.pParams = ecuParams;
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &ecu};
    ASSERT_EQ((*pdu_)->PDUSetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* copy = nullptr;
    ASSERT_EQ((*pdu_)->PDUGetUniqueRespIdTable(1, hCLL, &copy), PDU_STATUS_NOERROR);
    ASSERT_EQ(copy->NumEntries, 1u);
    EXPECT_EQ(copy->pUniqueData[0].UniqueRespIdentifier, 7u);
    ASSERT_EQ(copy->pUniqueData[0].NumParamItems, 2u);
    // The second parameter is the byte field. Its maximum of 4 must survive along with the two
    // used bytes, so both lengths are checked.
    const auto* copied = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(copy->pUniqueData[0].pParams[1].pComParamData);
    EXPECT_EQ(copied->ParamMaxLen, 4u);
    EXPECT_EQ(std::vector<UNUM8>(copied->pDataArray, copied->pDataArray + copied->ParamActLen),
              (std::vector<UNUM8>{0x3E, 0x00}));
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(copy)), PDU_STATUS_NOERROR);

    ASSERT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    int copTag = 0;
    // hCoP is overwritten here: it held the STARTCOMM handle and now names the request whose
    // result is expected at index 3. The tag is a local address that must come back with that
    // result.
    ASSERT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, &copTag, &hCoP),
              PDU_STATUS_NOERROR);
    // BaseScenario has no response for 19 02. The primitive is accepted all the same, and the
    // failure arrives later as a timeout event.
    UNUM8 unknown[] = {0x19, 0x02};
    UNUM32 hCoP2 = 0;
    ASSERT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, unknown, nullptr, nullptr, &hCoP2),
              PDU_STATUS_NOERROR);

    UNUM32 hStop = 0;
    ASSERT_EQ((*pdu_)->PDUStartComPrimitive(1, hCLL, PDU_COPT_STOPCOMM, 0, nullptr, nullptr, nullptr, &hStop),
              PDU_STATUS_NOERROR);

    // Link events: ONLINE, COMM_STARTED and STARTCOMM finished, the result and its FINISHED, the
    // timeout and its FINISHED, ONLINE again and STOPCOMM finished.
    std::vector<PDU_EVENT_ITEM*> items;
    // The items are collected first and destroyed at the end, because the checks below go back and
    // forth between them by index.
    for (PDU_EVENT_ITEM* item = nullptr; (*pdu_)->PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR;)
        items.push_back(item);
    // Three events for connecting and starting, two for the answered request, two for the timeout
    // and two for stopping. Without control data no EXECUTING event appears. The assertion also
    // makes the fixed indexes below valid.
    ASSERT_EQ(items.size(), 9u);
    const std::pair<UNUM32, UNUM32> states[] = {
        {0, PDU_CLLST_ONLINE}, {1, PDU_CLLST_COMM_STARTED}, {7, PDU_CLLST_ONLINE}, {8, PDU_COPST_FINISHED}};
    for (const auto& [index, state] : states) {
        ASSERT_EQ(items[index]->ItemType, PDU_IT_STATUS) << index;
        EXPECT_EQ(*static_cast<T_PDU_STATUS*>(items[index]->pData), state) << index;
    }
    // A change of the link's state belongs to no primitive, while the end of STOPCOMM carries that
    // primitive's handle.
    EXPECT_EQ(items[1]->hCop, PDU_HANDLE_UNDEF);
    EXPECT_EQ(items[8]->hCop, hStop);
    ASSERT_EQ(items[3]->ItemType, PDU_IT_RESULT);
    EXPECT_EQ(items[3]->hCop, hCoP);
    EXPECT_EQ(items[3]->pCoPTag, &copTag);
    // The 7 is the identifier of the one entry in the response table set above.
    EXPECT_EQ(static_cast<PDU_RESULT_DATA*>(items[3]->pData)->UniqueRespIdentifier, 7u);
    const auto* result = static_cast<PDU_RESULT_DATA*>(items[3]->pData);
    EXPECT_EQ(std::vector<UNUM8>(result->pDataBytes, result->pDataBytes + result->NumDataBytes),
              (std::vector<UNUM8>{0x62, 0xF1, 0x90, 0x41}));
    EXPECT_EQ(*static_cast<T_PDU_STATUS*>(items[4]->pData), PDU_COPST_FINISHED);
    ASSERT_EQ(items[5]->ItemType, PDU_IT_ERROR);
    EXPECT_EQ(static_cast<PDU_ERROR_DATA*>(items[5]->pData)->ErrorCodeId, PDU_ERR_EVT_RX_TIMEOUT);
    for (PDU_EVENT_ITEM* item : items) destroy(item);

    T_PDU_ERR_EVT code{};
    UNUM32 errorCop = 0, time = 0, extra = 0;
    // The link remembers its last error together with the primitive that caused it, even though
    // STOPCOMM has finished without error since then.
    ASSERT_EQ((*pdu_)->PDUGetLastError(1, hCLL, &code, &errorCop, &time, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(code, PDU_ERR_EVT_RX_TIMEOUT);
    EXPECT_EQ(errorCop, hCoP2);
    EXPECT_EQ((*pdu_)->PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    EXPECT_EQ((*pdu_)->PDUConnect(1, hCLL), PDU_ERR_INVALID_HANDLE);
}

TEST_F(SimPdu, LinksStartWithTheScenariosComParamValues) {
    // The first field is a link handle or * for each link, followed by the id, the type and the
    // value. The line for link 1 comes before the general one for the same id and still wins, so a
    // specific line is not overwritten by a later general one.
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "comparam 1 12 SNUM8 -5\n"
                                                                    "comparam * 12 UNUM8 9\n"
                                                                    "comparam * 13 UNUM16 300\n"
                                                                    "comparam 1 36 BYTEFIELD 0x3E 0\n"));
    connect(1);
    CanResource resource = canResource();
    resource.data.pDLCPinData = resource.pins;
    UNUM32 first = 0, second = 0;
    ASSERT_EQ((*pdu_)->PDUCreateComLogicalLink(1, &resource.data, PDU_ID_UNDEF, nullptr, &first, nullptr),
              PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDUCreateComLogicalLink(1, &resource.data, PDU_ID_UNDEF, nullptr, &second, nullptr),
              PDU_STATUS_NOERROR);
    // The scenario names its link by handle, so the expectations below hold only if the first link
    // really gets handle 1.
    ASSERT_EQ(first, 1u);

    PDU_PARAM_ITEM* read = nullptr;
    ASSERT_EQ((*pdu_)->PDUGetComParam(1, first, 12, &read), PDU_STATUS_NOERROR);
    // The stored type comes from the scenario and decides how pComParamData has to be read: -5 is
    // a signed byte here, while the same id is an unsigned byte on the second link.
    EXPECT_EQ(read->ComParamDataType, PDU_PT_SNUM8);
    EXPECT_EQ(*static_cast<SNUM8*>(read->pComParamData), -5);
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDUGetComParam(1, first, 36, &read), PDU_STATUS_NOERROR);
    const auto* field = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(read->pComParamData);
    // Both lengths follow from the two bytes given in the scenario, 0x3E and 0.
    EXPECT_EQ(field->ParamMaxLen, 2u);
    ASSERT_EQ(field->ParamActLen, 2u);
    EXPECT_EQ(field->pDataArray[0], 0x3E);
    EXPECT_EQ(field->pDataArray[1], 0x00);
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
    // Another link holds only those of every link; a set value replaces the scenario's.
    EXPECT_EQ((*pdu_)->PDUGetComParam(1, second, 36, &read), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    ASSERT_EQ((*pdu_)->PDUGetComParam(1, second, 12, &read), PDU_STATUS_NOERROR);
    EXPECT_EQ(*static_cast<UNUM8*>(read->pComParamData), 9);
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
    for (UNUM32 hCLL : {first, second}) {
        ASSERT_EQ((*pdu_)->PDUGetComParam(1, hCLL, 13, &read), PDU_STATUS_NOERROR);
        // 300 does not fit into one byte, so reading it through the wrong type would show up here.
        EXPECT_EQ(*static_cast<UNUM16*>(read->pComParamData), 300);
        EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
    }
    SNUM8 value = 7;
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_SNUM8, PDU_PC_COM, &value};
    ASSERT_EQ((*pdu_)->PDUSetComParam(1, first, &param), PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDUGetComParam(1, first, 12, &read), PDU_STATUS_NOERROR);
    EXPECT_EQ(*static_cast<SNUM8*>(read->pComParamData), 7);
    EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(read)), PDU_STATUS_NOERROR);
}

TEST_F(SimPdu, ObjectIdsNameTheOneResourceAndLinksRefuseOthers) {
    connect(1);
    CanResource can = canResource();
    // Four distinct ids mean that an id used in the wrong place can be told apart, which the
    // swapped case below depends on.
    std::set<UNUM32> ids{can.data.BusTypeId, can.data.ProtocolId, can.pins[0].DLCPinTypeId, can.pins[1].DLCPinTypeId};
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(ids.count(PDU_ID_UNDEF));

    // A name the simulator does not know gives PDU_ID_UNDEF, as the D-PDU API answers it.
    const std::pair<T_PDU_OBJT, const char*> unknown[] = {
        {PDU_OBJT_BUSTYPE, "SAE_J1850_VPW"},
        {PDU_OBJT_PROTOCOL, "ISO_11898_2_DWCAN"},  // a bus type is no protocol
        {PDU_OBJT_PINTYPE, "K"},
        {PDU_OBJT_IO_CTRL, "PDU_IOCTL_NONE"},
        {PDU_OBJT_COMPARAM, "CP_P2Max"},
        {PDU_OBJT_RESOURCE, "HI"},
    };
    for (const auto& [type, name] : unknown) EXPECT_EQ(objectId(type, name), PDU_ID_UNDEF) << name;
    UNUM32 id = 0;
    std::string name = "HI";
    // 0x8027 is not an object type the simulator takes. Unlike an unknown name this is an error,
    // and the id is still set to PDU_ID_UNDEF instead of keeping its 0.
    EXPECT_EQ((*pdu_)->PDUGetObjectId(static_cast<T_PDU_OBJT>(0x8027), name.data(), &id), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(id, PDU_ID_UNDEF);

    // A link is made only on resource data whose every id the simulator gave for its kind.
    auto create = [&](CanResource resource, bool pins = true) {
        // The resource is passed by value, so the pointer has to be aimed at the pins of this
        // copy. Otherwise a changed pin type would not be the one the simulator sees.
        resource.data.pDLCPinData = pins ? resource.pins : nullptr;
        UNUM32 hCLL = PDU_HANDLE_UNDEF;
        return (*pdu_)->PDUCreateComLogicalLink(1, &resource.data, PDU_ID_UNDEF, nullptr, &hCLL, nullptr);
    };
    // Each copy differs from the accepted resource in one respect, so a refusal can be put down to
    // that change.
    CanResource undefinedBus = can, undefinedProtocol = can, undefinedPin = can, swapped = can;
    undefinedBus.data.BusTypeId = objectId(PDU_OBJT_BUSTYPE, "SAE_J1850_VPW");
    undefinedProtocol.data.ProtocolId = PDU_ID_UNDEF;
    undefinedPin.pins[1].DLCPinTypeId = objectId(PDU_OBJT_PINTYPE, "K");
    // Both ids are known to the simulator but stand in each other's field, so checking merely that
    // an id exists would not be enough.
    std::swap(swapped.data.BusTypeId, swapped.data.ProtocolId);
    for (const CanResource& refused : {undefinedBus, undefinedProtocol, undefinedPin, swapped})
        EXPECT_EQ(create(refused), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(create(can, false), PDU_ERR_INVALID_PARAMETERS);  // two pins announced, none given
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    EXPECT_EQ((*pdu_)->PDUCreateComLogicalLink(1, nullptr, PDU_ID_UNDEF, nullptr, &hCLL, nullptr),
              PDU_ERR_INVALID_PARAMETERS);
    // The unchanged resource is accepted, which shows that the refusals above came from the
    // changes and not from the module's state.
    EXPECT_EQ(create(can), PDU_STATUS_NOERROR);
}

TEST_F(SimPdu, ConflictingResourcesPerResourceOnTheAskedModules) {
    // The fields are the asked resource, the module and the resource that conflicts there:
    // "conflict 1 2 8" reports resource 8 on module 2 to a client asking about resource 1.
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "conflict 1 1 7\n"
                                                                    "conflict 1 2 8\n"
                                                                    "conflict 1 1 9\n"));
    ASSERT_EQ(construct(), PDU_STATUS_NOERROR);
    const auto conflicts = [&](UNUM32 resourceId, std::vector<UNUM32> modules) {
        std::vector<PDU_MODULE_DATA> data;
        // The asked modules are identified by their handle; the names are left null and the state
        // is a placeholder.
        for (UNUM32 hMod : modules) data.push_back({1, hMod, nullptr, nullptr, PDU_MODST_NOT_READY});
        PDU_MODULE_ITEM list{PDU_IT_MODULE_ID, static_cast<UNUM32>(data.size()), data.data()};
        PDU_RSC_CONFLICT_ITEM* found = nullptr;
        EXPECT_EQ((*pdu_)->PDUGetConflictingResources(resourceId, &list, &found), PDU_STATUS_NOERROR);
        std::vector<std::pair<UNUM32, UNUM32>> pairs;
        // No conflict is a success without an item, so there is nothing to read or to give back.
        if (!found) return pairs;
        EXPECT_EQ(found->ItemType, PDU_IT_RSC_CONFLICT);
        for (UNUM32 i = 0; i < found->NumEntries; ++i)
            pairs.emplace_back(found->pRscConflictData[i].hMod, found->pRscConflictData[i].ResourceId);
        EXPECT_EQ((*pdu_)->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(found)), PDU_STATUS_NOERROR);
        return pairs;
    };
    using Pairs = std::vector<std::pair<UNUM32, UNUM32>>;
    EXPECT_EQ(conflicts(1, {1}), (Pairs{{1, 7}, {1, 9}}));
    // The modules are asked as 2, 1, but the answer keeps the order of the scenario lines: 7, 8,
    // 9.
    EXPECT_EQ(conflicts(1, {2, 1}), (Pairs{{1, 7}, {2, 8}, {1, 9}}));
    EXPECT_EQ(conflicts(1, {3}), Pairs{});
    EXPECT_EQ(conflicts(2, {1, 2}), Pairs{});
    PDU_RSC_CONFLICT_ITEM* found = nullptr;
    EXPECT_EQ((*pdu_)->PDUGetConflictingResources(1, nullptr, &found), PDU_ERR_INVALID_PARAMETERS);
    // The space after the 1 keeps the match to resource 1. Three of the calls through the lambda
    // and the refused one with no module list make four; the call for resource 2 does not match.
    EXPECT_EQ(recordedCalls(record_, "PDUGetConflictingResources 1 ").size(), 4u);
}

TEST_F(SimPdu, CyclicComPrimitivesRepeatUntilTheyEndOrAreCancelled) {
    connect(1);
    const UNUM32 hCLL = startedLink(1);
    using Kinds = std::vector<std::pair<T_PDU_IT, UNUM32>>;
    const std::pair<T_PDU_IT, UNUM32> executing{PDU_IT_STATUS, PDU_COPST_EXECUTING}, result{PDU_IT_RESULT, 0},
        finished{PDU_IT_STATUS, PDU_COPST_FINISHED}, cancelled{PDU_IT_STATUS, PDU_COPST_CANCELLED};

    // Three cycles a millisecond apart: three results, then the end.
    const UNUM32 three = startCycles(1, hCLL, 3, 3, 1);
    // A cyclic primitive announces EXECUTING once, gives one result per receive cycle and ends
    // with a single FINISHED.
    EXPECT_EQ(eventsUntil(1, hCLL, PDU_COPST_FINISHED, three), (Kinds{executing, result, result, result, finished}));
    // One send, and receive cycles without end.
    const UNUM32 endless = startCycles(1, hCLL, 1, -1, 0);
    T_PDU_STATUS state{};
    UNUM32 time = 0, extra = 0;
    ASSERT_EQ((*pdu_)->PDUGetStatus(1, hCLL, endless, &state, &time, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_COPST_EXECUTING);
    Kinds seen;
    // Takes ten events, EXECUTING and nine results, as a sample of a run that would not end by
    // itself.
    while (seen.size() < 10) {
        PDU_EVENT_ITEM* item = nextEvent(1, hCLL);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->hCop, endless);
        seen.push_back(kindOf(item));
        destroy(item);
    }
    EXPECT_EQ(seen, (Kinds{executing, result, result, result, result, result, result, result, result, result}));
    EXPECT_EQ((*pdu_)->PDUCancelComPrimitive(1, hCLL, endless), PDU_STATUS_NOERROR);
    // Once ended, by cancelling or by finishing, a primitive can no longer be cancelled, though
    // PDUGetStatus still reports its last state.
    EXPECT_EQ((*pdu_)->PDUCancelComPrimitive(1, hCLL, endless), PDU_ERR_INVALID_HANDLE);  // already ended
    EXPECT_EQ((*pdu_)->PDUCancelComPrimitive(1, hCLL, three), PDU_ERR_INVALID_HANDLE);
    // More results may have been queued before the cancel took effect, so their number is open and
    // only the last event is compared.
    const Kinds rest = eventsUntil(1, hCLL, PDU_COPST_CANCELLED, endless);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), cancelled);
    ASSERT_EQ((*pdu_)->PDUGetStatus(1, hCLL, endless, &state, &time, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_COPST_CANCELLED);

    // A disconnect cancels what still repeats, before the link goes offline.
    const UNUM32 slow = startCycles(1, hCLL, -1, 0, 60000);
    ASSERT_EQ((*pdu_)->PDUDisconnect(1, hCLL), PDU_STATUS_NOERROR);
    std::vector<std::pair<UNUM32, UNUM32>> last;  // (hCoP, state)
    // Fetched without waiting, because the disconnect has queued its events by the time it
    // returns.
    for (PDU_EVENT_ITEM* item = nullptr; (*pdu_)->PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR;) {
        last.emplace_back(item->hCop, kindOf(item).second);
        destroy(item);
    }
    EXPECT_EQ(last,
              (std::vector<std::pair<UNUM32, UNUM32>>{
                  {slow, PDU_COPST_EXECUTING}, {slow, PDU_COPST_CANCELLED}, {PDU_HANDLE_UNDEF, PDU_CLLST_OFFLINE}}));
    EXPECT_EQ(recordedCalls(record_, "PDUCancelComPrimitive"),
              (std::vector<std::string>{"PDUCancelComPrimitive 1 1 " + std::to_string(endless) + " -> 0",
                                        "PDUCancelComPrimitive 1 1 " + std::to_string(endless) + " -> 96",
                                        "PDUCancelComPrimitive 1 1 " + std::to_string(three) + " -> 96"}));
}

TEST_F(SimPdu, EndlessCyclesWaitForRoomAndLoseNothing) {
    connect(1);
    const UNUM32 hCLL = startedLink(1);
    const UNUM32 hCoP = startCycles(1, hCLL, -1, -1, 0);
    // More results than one queue holds: the cycles wait for the client instead of dropping any.
    std::size_t results = 0;
    // Three times the queue limit, 3 * 2048 = 6144 results, so the queue has to be refilled
    // repeatedly while the client empties it.
    while (results < 3 * simpdu::Simulator::QueueLimit) {
        PDU_EVENT_ITEM* item = nextEvent(1, hCLL);
        ASSERT_NE(item, nullptr);
        if (item->ItemType == PDU_IT_RESULT) ++results;
        destroy(item);
    }
    {
        std::lock_guard held(log_.lock);
        // The callback log shows a loss that the fetched items alone would not reveal.
        EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), PDU_EVT_DATA_LOST), 0);
    }
    EXPECT_EQ((*pdu_)->PDUCancelComPrimitive(1, hCLL, hCoP), PDU_STATUS_NOERROR);
    // Destroying the link ends it all; PDUDestruct finds every item given back.
    EXPECT_EQ((*pdu_)->PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    // Destructed here and not left to TearDown, because the count of items is written to the
    // record by this call.
    ASSERT_EQ((*pdu_)->PDUDestruct(), PDU_STATUS_NOERROR);
    EXPECT_EQ(recordedCalls(record_, "# items not given back"), std::vector<std::string>{"# items not given back: 0"});
}

TEST_F(SimPdu, ABurstBeyondTheQueueIsLostAndSaidSo) {
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "burst 3000\n"));
    connect(1);
    UNUM32 hCLL = PDU_HANDLE_UNDEF;
    // No resource data and resource id 1, as in startedLink, but communication is not started:
    // connecting alone sets off the burst.
    ASSERT_EQ((*pdu_)->PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    ASSERT_EQ((*pdu_)->PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    // 3001 status items: 2048 queued, 953 lost, each loss told from the simulator's thread.
    const std::size_t lost = 3001 - simpdu::Simulator::QueueLimit;
    // Nothing is fetched until the count is reached, since an emptied queue would have room again
    // and fewer items would be lost. The lock is taken anew on each attempt so that the callback
    // can get in between.
    EXPECT_TRUE(vormtest::waitFor([&] {
        std::lock_guard held(log_.lock);
        return static_cast<std::size_t>(std::count(log_.events.begin(), log_.events.end(), PDU_EVT_DATA_LOST)) == lost;
    }));
    std::size_t fetched = 0;
    for (PDU_EVENT_ITEM* item = nullptr; (*pdu_)->PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR; ++fetched)
        destroy(item);
    // What was queued before the limit is still delivered; a loss concerns the items that found no
    // room.
    EXPECT_EQ(fetched, simpdu::Simulator::QueueLimit);
}

TEST_F(SimPdu, RefusedConstructionRecordsTheDestructAfterIt) {
    // The scenario is read before its forced status is returned, so the record is known even
    // though the construction fails.
    writeScenario(scenario_, withRecord(std::string(BaseScenario) + "status PDUConstruct 1\n"));
    EXPECT_EQ(construct(), PDU_ERR_FCT_FAILED);
    EXPECT_EQ((*pdu_)->PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ((*pdu_)->PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);  // recorded once
    const std::vector<std::string> calls = recordedCalls(record_, "PDU");
    // The refused construction and the first PDUDestruct after it. The second PDUDestruct returns
    // the same status but adds no line.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("PDUConstruct ") && calls[0].ends_with(" -> 1")) << calls[0];
    // 32 is PDU_ERR_PDUAPI_NOT_CONSTRUCTED in decimal, the status the call itself returned.
    EXPECT_EQ(calls[1], "PDUDestruct -> 32");
}

}  // namespace
