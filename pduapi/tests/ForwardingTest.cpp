// Forwarding mode through the built library: a copy of libzorvEmbPDU.so beside its own ini and the
// simulated D-PDU API as its target.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/tests/LibraryFolder.h"
#include "simulators/SimPDU/tests/SimPduFiles.h"

using vorm::pdu::PduFunctions;
using zorvtest::forwardingIni;
using zorvtest::LibraryFolder;
namespace fs = std::filesystem;

namespace {

// Runs one script of D-PDU calls twice, first on the simulated API itself and then through a copy
// of the library that forwards to it, and compares the statuses, the target's call record and the
// masked trace. Further tests cover which callback an event goes to, what unloading does to the
// target, calls made with no usable target, and trace lines written from several threads. The
// callbacks write to one global event log, which the fixture empties before each test. Events come
// on the target's thread, so tests poll for them instead of expecting them when a call returns.
struct Seen {
    UNUM32 hMod;
    UNUM32 hCLL;
    void* apiTag;
    bool operator==(const Seen&) const = default;
};

// One list for each kind of callback, all behind one lock, because the callbacks push while the
// test thread reads.
struct EventLog {
    std::mutex lock;
    std::vector<Seen> system, module, link;
    // Hands out a copy, so the caller can compare it after the lock is released. The argument has
    // to be one of this object's own lists, since only those are covered by the lock.
    std::vector<Seen> of(std::vector<Seen>& list) {
        std::lock_guard held(lock);
        return list;
    }
};
EventLog events;
// Only the address counts: it goes in as the tag of PDUConstruct, and the events must bring the
// same pointer back.
int apiTag = 0;

// The three callbacks differ only in the list they fill. The list therefore shows which
// registration was chosen, while the handles show where the event came from.
void onSystem(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void* tag) {
    std::lock_guard held(events.lock);
    events.system.push_back({hMod, hCLL, tag});
}
void onModule(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void* tag) {
    std::lock_guard held(events.lock);
    events.module.push_back({hMod, hCLL, tag});
}
void onLink(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void* tag) {
    std::lock_guard held(events.lock);
    events.link.push_back({hMod, hCLL, tag});
}

// The script depends on these lines: it connects module 1, asks for a module 99 that is not
// listed, and sends 22 F1 90, the request of the response line.
const char* const Scenario =
    "module 1 1 AVAIL Alpha\n"
    "module 2 13400 AVAIL Beta\n"
    "vbatt 1 12000 12100\n"
    "response 22F190 62F19041\n";

// Takes any item type through void* and drops the status, so these clean-up calls leave no entry
// in the script's result. The call itself still reaches the target and its record.
void destroy(const PduFunctions& f, void* item) { f.PDUDestroyItem(static_cast<PDU_ITEM*>(item)); }

// Every one of the 29 functions, with errors among the answers; the statuses in call order.
std::vector<T_PDU_ERROR> runScript(const PduFunctions& f, std::string options) {
    // Holds more than statuses: output values such as a resource status or a parameter are cast to
    // the same type, so one comparison of vectors covers them too.
    std::vector<T_PDU_ERROR> s;
    PDU_MODULE_ITEM* modules = nullptr;
    s.push_back(f.PDUGetModuleIds(&modules));  // not constructed yet
    s.push_back(f.PDUConstruct(options.data(), &apiTag));
    s.push_back(f.PDUConstruct(options.data(), &apiTag));
    s.push_back(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onSystem));
    s.push_back(f.PDUGetModuleIds(&modules));
    s.push_back(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules)));
    s.push_back(f.PDUModuleConnect(1));
    s.push_back(f.PDUModuleConnect(99));
    UNUM32 bus = 0, protocol = 0, hi = 0, low = 0, none = 0;
    // Writable arrays, because the API takes its names as non-const char pointers.
    char busName[] = "ISO_11898_2_DWCAN", protocolName[] = "ISO_15765_3_on_ISO_15765_2", hiName[] = "HI",
         lowName[] = "LOW", unknown[] = "NoSuchPin";
    s.push_back(f.PDUGetObjectId(PDU_OBJT_BUSTYPE, busName, &bus));
    s.push_back(f.PDUGetObjectId(PDU_OBJT_PROTOCOL, protocolName, &protocol));
    s.push_back(f.PDUGetObjectId(PDU_OBJT_PINTYPE, hiName, &hi));
    s.push_back(f.PDUGetObjectId(PDU_OBJT_PINTYPE, lowName, &low));
    s.push_back(f.PDUGetObjectId(PDU_OBJT_PINTYPE, unknown, &none));
    // Uses the ids looked up just above, so those lookups have to come first; the count of 2 in
    // the resource must match this array.
    PDU_PIN_DATA pins[2] = {{6, hi}, {14, low}};
    PDU_RSC_DATA resource{bus, protocol, 2, pins};
    PDU_RSC_ID_ITEM* resources = nullptr;
    s.push_back(f.PDUGetResourceIds(1, &resource, &resources));
    destroy(f, resources);
    // The direct run's record is searched for these very values, as it is for the parameter 12 =
    // 150 below. Change them here and the expected lines in the test must follow.
    PDU_MODULE_DATA moduleData{1, 1, nullptr, nullptr, PDU_MODST_READY};
    PDU_MODULE_ITEM moduleList{PDU_IT_MODULE_ID, 1, &moduleData};
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    s.push_back(f.PDUGetConflictingResources(1, &moduleList, &conflicts));
    destroy(f, conflicts);
    UNUM32 hCLL = 0;
    s.push_back(f.PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, &apiTag, &hCLL, nullptr));
    // Neither a resource nor a resource id this time. Both calls share hCLL, so a handle written
    // by this one replaces the first for everything below.
    s.push_back(f.PDUCreateComLogicalLink(1, nullptr, PDU_ID_UNDEF, &apiTag, &hCLL, nullptr));
    PDU_RSC_STATUS_DATA statusData{1, 1, 0};
    PDU_RSC_STATUS_ITEM statusItem{PDU_IT_RSC_STATUS, 1, &statusData};
    s.push_back(f.PDUGetResourceStatus(&statusItem));
    // The target fills in the caller's own structure, so this entry shows that the output made its
    // way back, not just the status.
    s.push_back(static_cast<T_PDU_ERROR>(statusData.ResourceStatus));
    s.push_back(f.PDULockResource(1, hCLL, 1));
    s.push_back(f.PDUUnlockResource(1, hCLL, 1));
    // The lock is already given back, which puts an error of the target among the answers.
    s.push_back(f.PDUUnlockResource(1, hCLL, 1));
    UNUM32 p2Max = 150;
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &p2Max};
    s.push_back(f.PDUSetComParam(1, hCLL, &param));
    PDU_PARAM_ITEM* got = nullptr;
    s.push_back(f.PDUGetComParam(1, hCLL, 12, &got));
    // A failed call leaves no item and so no entry here; if only one of the two runs fails, the
    // vectors differ in length as well.
    if (got) s.push_back(static_cast<T_PDU_ERROR>(*static_cast<UNUM32*>(got->pComParamData)));
    destroy(f, got);
    // An id the script never set. Only the status is of interest, and got is not read again.
    s.push_back(f.PDUGetComParam(1, hCLL, 13, &got));
    // Borrows param, and through it p2Max, so both must stay alive until the table has been set.
    PDU_ECU_UNIQUE_RESP_DATA ecu{7, 1, &param};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &ecu};
    s.push_back(f.PDUSetUniqueRespIdTable(1, hCLL, &table));
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* gotTable = nullptr;
    s.push_back(f.PDUGetUniqueRespIdTable(1, hCLL, &gotTable));
    destroy(f, gotTable);
    s.push_back(f.PDUConnect(1, hCLL));
    UNUM32 hCoP = 0;
    s.push_back(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &hCoP));
    UNUM8 request[] = {0x22, 0xF1, 0x90};
    // Overwrites the handle of the start-communication primitive, so the cancel that follows is
    // aimed at this one.
    s.push_back(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, &apiTag, &hCoP));
    s.push_back(f.PDUCancelComPrimitive(1, hCLL, hCoP));
    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0, errorCop = 0;
    s.push_back(f.PDUGetStatus(1, hCLL, PDU_HANDLE_UNDEF, &state, &timestamp, &extra));
    // The state is recorded but the timestamp is not, as it would differ between the two runs.
    s.push_back(static_cast<T_PDU_ERROR>(state));
    s.push_back(f.PDUGetStatus(1, hCLL, PDU_HANDLE_UNDEF, &state, nullptr, &extra));
    T_PDU_ERR_EVT lastError{};
    s.push_back(f.PDUGetLastError(1, hCLL, &lastError, &errorCop, &timestamp, &extra));
    UNUM32 vbattId = 0;
    char vbattName[] = "PDU_IOCTL_READ_VBATT";
    s.push_back(f.PDUGetObjectId(PDU_OBJT_IO_CTRL, vbattName, &vbattId));
    PDU_DATA_ITEM* out = nullptr;
    s.push_back(f.PDUIoCtl(1, PDU_HANDLE_UNDEF, vbattId, nullptr, &out));
    if (out) s.push_back(static_cast<T_PDU_ERROR>(*static_cast<UNUM32*>(out->pData)));
    destroy(f, out);
    PDU_VERSION_DATA version{};
    s.push_back(f.PDUGetVersion(1, &version));
    s.push_back(f.PDUGetTimestamp(1, &timestamp));
    s.push_back(f.PDUGetTimestamp(1, nullptr));
    // Empties the link's queue. Each event adds three entries (status, item type, status of giving
    // it back) and the final refusal adds one, so two events make 2 * 3 + 1 = 7. Both runs must
    // therefore see the same events in the same order.
    for (;;) {
        PDU_EVENT_ITEM* item = nullptr;
        const T_PDU_ERROR status = f.PDUGetEventItem(1, hCLL, &item);
        s.push_back(status);
        if (status != PDU_STATUS_NOERROR) break;
        s.push_back(static_cast<T_PDU_ERROR>(item->ItemType));
        s.push_back(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)));
    }
    s.push_back(f.PDUDestroyItem(nullptr));
    s.push_back(f.PDUDisconnect(1, hCLL));
    s.push_back(f.PDUDisconnect(1, hCLL));
    s.push_back(f.PDUDestroyComLogicalLink(1, hCLL));
    s.push_back(f.PDUModuleDisconnect(1));
    s.push_back(f.PDUDestruct());
    s.push_back(f.PDUDestruct());
    return s;
}

// The trace with the numbers of each prefix, pointers, times, timestamps and the folder masked, and
// without the lines of events, which come on the target's thread at any time.
std::string masked(std::string text, const std::string& folder) {
    // A dot does not match a newline here, so each match removes exactly one whole line.
    text = std::regex_replace(text, std::regex(".*(wrDPDU_API_handleEvent|T_PDU_EVT_DATA=).*\n"), "");
    // A plain search, since a path may hold characters special to a regex. It starts from the
    // front each time, so the folder must not be empty nor occur within "TEMP", or the loop would
    // not end.
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "TEMP");
    // For example "00000012 (thr:00000001) DPDU" becomes "T DPDU".
    text = std::regex_replace(text, std::regex(R"(\d{8} \(thr:\d{8}\) )"), "T ");
    // Only values of full pointer width match; short ones such as a handle 0x1 stay and are
    // compared.
    text = std::regex_replace(text, std::regex("0x[0-9A-F]{16}"), "0xPTR");
    text = std::regex_replace(text, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"), "DATE TIME");
    text = std::regex_replace(text, std::regex(R"(time=\d\d:\d\d:\d\d)"), "time=HH:MM:SS");
    return std::regex_replace(text, std::regex(R"(Timestamp=\d+\b)"), "Timestamp=N");
}

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        // The record line makes the simulated API write its calls to record_, which the tests read
        // back.
        simpdutest::writeScenario(scenario_, std::string(Scenario) + "record " + record_.string() + "\n");
        std::lock_guard held(events.lock);
        events.system.clear();
        events.module.clear();
        events.link.clear();
    }
    std::string options() const { return "scenario='" + scenario_.string() + "'"; }
    // Waits until the trace shows the end of the library's handling of an event for the key.
    bool eventHandled(LibraryFolder& folder, UNUM32 hMod, UNUM32 hCLL) {
        // Searches the whole log from its start, so an earlier event for the same key satisfies it
        // too. It is fit for waiting for the first event of a key.
        const std::string end = "<-- *** End of wrDPDU_API_handleEvent:hMod=0x" + hex(hMod) + " hCLL=0x" + hex(hCLL);
        return vormtest::waitFor([&] { return folder.log().find(end) != std::string::npos; });
    }
    // Lower case without leading zeros, as the trace writes handles: 255 gives "ff". Eight digits
    // at most, so the buffer is ample.
    static std::string hex(UNUM32 value) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    // Must stay ahead of the two paths, which are initialised from it in order of declaration.
    vormtest::TempDir temp_;
    fs::path scenario_ = temp_ / "scenario.txt";
    fs::path record_ = temp_ / "record.txt";
};

}  // namespace

TEST_F(Forwarding, EveryFunctionReachesTheTargetAndItsStatusComesBack) {
    std::vector<T_PDU_ERROR> direct;
    {
        // The inner scope ends the binding, so the target's unload is already in the record when
        // it is read below.
        vorm::pdu::PduApiBinding simpdu(SIMPDU_LIBRARY);
        direct = runScript(simpdu.functions(), options());
    }
    const std::string directRecord = vormtest::readFile(record_);
    // What is read from this path later then comes from the forwarded run alone.
    fs::remove(record_);

    // The ini names a .dll, yet the file loaded is libSimPDU.so in the library folder, as the
    // unloading test shows.
    LibraryFolder folder(forwardingIni("SimPDU.dll"));
    const std::vector<T_PDU_ERROR> forwarded = runScript(folder.pdu(), options());
    EXPECT_EQ(forwarded, direct);
    // Item arguments arrive intact.
    for (const char* line :
         {"PDUSetComParam 1 1 12 {ItemType=4608 ComParamId=12 ComParamDataType=261 ComParamClass=1 ComParamData=150} "
          "-> 0",
          "PDUGetConflictingResources 1 {ItemType=5632 NumEntries=1 ModuleData=[{ModuleTypeId=1 hMod=1 "
          "VendorModuleName=NULL VendorAdditionalInfo=NULL ModuleStatus=32864}]} -> 0"})
        EXPECT_NE(directRecord.find(std::string(line) + "\n"), std::string::npos) << line;
    // Errors of the target among them, unchanged.
    for (const T_PDU_ERROR status :
         {PDU_ERR_SHARING_VIOLATION, PDU_ERR_INVALID_HANDLE, PDU_ERR_RSC_NOT_LOCKED, PDU_ERR_COMPARAM_NOT_SUPPORTED,
          PDU_ERR_INVALID_PARAMETERS, PDU_ERR_CLL_NOT_CONNECTED, PDU_ERR_PDUAPI_NOT_CONSTRUCTED})
        EXPECT_NE(std::find(forwarded.begin(), forwarded.end(), status), forwarded.end()) << status;

    // Must precede both reads below, because the unload still adds to the record.
    folder.unload();
    EXPECT_EQ(vormtest::readFile(record_), directRecord);  // both end with the target's unload
    const std::string trace = masked(folder.log(), temp_.path().string());
    // The stored trace follows the script call by call, so a change to runScript or to the trace
    // format needs this file updated with it.
    const std::string expected = vormtest::readFile(fs::path(PDUAPI_TEST_DATA) / "forwarding-trace.txt");
    EXPECT_EQ(trace, expected);
}

TEST_F(Forwarding, EventsReachTheLinkModuleOrSystemCallback) {
    LibraryFolder folder(forwardingIni("SimPDU.dll"));
    const PduFunctions& f = folder.pdu();
    std::string text = options();
    ASSERT_EQ(f.PDUConstruct(text.data(), &apiTag), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onSystem), PDU_STATUS_NOERROR);
    // A module event with only a system callback registered is dropped.
    ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
    // That nothing arrived can only be checked once the library has finished with the event;
    // without this wait the empty lists would prove nothing.
    ASSERT_TRUE(eventHandled(folder, 1, PDU_HANDLE_UNDEF));
    EXPECT_TRUE(events.of(events.system).empty());
    EXPECT_TRUE(events.of(events.module).empty());

    // A link without a callback of its own (null registered) falls back to its module.
    ASSERT_EQ(f.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, onModule), PDU_STATUS_NOERROR);
    UNUM32 hCLL = 0;
    ASSERT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, hCLL, onLink), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, hCLL, nullptr), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    ASSERT_TRUE(vormtest::waitFor([&] { return !events.of(events.module).empty(); }));
    // The module's callback still gets the link's handle. The link was created with a null tag, so
    // the tag seen here is the one from PDUConstruct.
    EXPECT_EQ(events.of(events.module), (std::vector<Seen>{{1, hCLL, &apiTag}}));

    // The link's own callback, once registered again.
    ASSERT_EQ(f.PDURegisterEventCallback(1, hCLL, onLink), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUDisconnect(1, hCLL), PDU_STATUS_NOERROR);
    ASSERT_TRUE(vormtest::waitFor([&] { return !events.of(events.link).empty(); }));
    EXPECT_EQ(events.of(events.link), (std::vector<Seen>{{1, hCLL, &apiTag}}));

    // A system event reaches the system callback.
    simpdutest::writeScenario(scenario_, std::string(Scenario) + "module 3 1 AVAIL Gamma\n");
    // The target picks up the rewritten scenario while it is running, so the new module shows up
    // only after some time.
    ASSERT_TRUE(vormtest::waitFor([&] { return !events.of(events.system).empty(); }));
    EXPECT_EQ(events.of(events.system), (std::vector<Seen>{{PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &apiTag}}));
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(Forwarding, UnloadingFreesTheTargetWithoutItsDestruct) {
    LibraryFolder folder(forwardingIni("SimPDU.dll"));
    std::string text = options();
    ASSERT_EQ(folder.pdu().PDUConstruct(text.data(), &apiTag), PDU_STATUS_NOERROR);
    const std::string target = (folder.lib() / "libSimPDU.so").string();
    auto loaded = [&] {
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the
        // process. That handle counts as a reference, so it must be closed or the probe itself
        // would keep the target loaded.
        void* handle = ::dlopen(target.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) ::dlclose(handle);
        return handle != nullptr;
    };
    // Proves that the path is right; otherwise the check after unloading would pass for any wrong
    // name.
    EXPECT_TRUE(loaded());
    folder.unload();
    EXPECT_FALSE(loaded());
    EXPECT_EQ(simpdutest::recordedCalls(record_, "PDUDestruct").size(), 0u);
    EXPECT_EQ(simpdutest::recordedCalls(record_, "PDUConstruct").size(), 1u);
}

TEST(ForwardingWithoutTarget, EveryCallAnswersNotConstructed) {
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"empty name", ""},
        {"missing file", "Missing.dll"},
        {"not a library", "notes.so"},
        {"lacks a function", "SimPDUPartial.dll"},
        {"this library", "zorvEmbPDU.dll"},
        {"a link to this library", "linked.so"},
        {"this library by its path", "@self"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without an ini because the "@self" case needs the folder's own path before the
        // text can be written.
        LibraryFolder folder(std::nullopt);
        const std::string target = c.target == "@self" ? folder.libraryFile().string() : c.target;
        vormtest::writeFile(folder.iniFile(), forwardingIni(target));
        vormtest::writeFile(folder.lib() / "notes.so", "not a library\n");
        // The same library under another name, a case that comparing file names would not catch.
        fs::create_symlink(folder.libraryFile(), folder.lib() / "linked.so");
        const PduFunctions& f = folder.pdu();
        char options[] = "";
        // The one call with a different answer: constructing fails, and the others then report
        // that nothing is constructed.
        EXPECT_EQ(f.PDUConstruct(options, nullptr), PDU_ERR_FCT_FAILED);
        UNUM32 value = 0;
        EXPECT_EQ(f.PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUModuleConnect(1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUModuleDisconnect(1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        // Null pointers and made-up handles are passed on purpose from here on: the missing
        // construction has to be reported ahead of any complaint about arguments.
        EXPECT_EQ(f.PDUGetModuleIds(nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, options, &value), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetResourceIds(1, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetConflictingResources(1, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetResourceStatus(nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 1, nullptr, &value, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUDestroyComLogicalLink(1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDULockResource(1, 1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUUnlockResource(1, 1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDURegisterEventCallback(1, 1, onLink), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetComParam(1, 1, 12, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUSetComParam(1, 1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetUniqueRespIdTable(1, 1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUSetUniqueRespIdTable(1, 1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUConnect(1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUDisconnect(1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUStartComPrimitive(1, 1, PDU_COPT_SENDRECV, 0, nullptr, nullptr, nullptr, &value),
                  PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUCancelComPrimitive(1, 1, 1), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetEventItem(1, 1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUDestroyItem(nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUIoCtl(1, 1, 6, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetVersion(1, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetStatus(1, 1, 1, nullptr, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetLastError(1, 1, nullptr, nullptr, nullptr, nullptr), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
        EXPECT_EQ(f.PDUGetTimestamp(1, &value), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    }
}

TEST_F(Forwarding, ConcurrentCallsNeverSplitAGroupOfLines) {
    LibraryFolder folder(forwardingIni("SimPDU.dll"));
    const PduFunctions& f = folder.pdu();
    std::string text = options();
    ASSERT_EQ(f.PDUConstruct(text.data(), &apiTag), PDU_STATUS_NOERROR);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The threads check nothing themselves; the log is judged after they are joined. They
        // borrow f, so folder must outlive them.
        threads.emplace_back([&f] {
            for (int i = 0; i < 50; ++i) {
                PDU_VERSION_DATA version{};
                f.PDUGetVersion(1, &version);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    // Each exit group: the end line and the 14 lines of the version, all of one thread.
    const std::string log = folder.log();
    // The \1 demands the end line's thread number on all 14 lines after it. A line of another
    // thread in between breaks the match, and the count drops below 8 * 50 = 400. The 14 must
    // change along with the number of lines traced for a version.
    const std::regex group(R"(\d{8} \(thr:(\d{8})\) DPDU   <-- End of PDUGetVersion:0x0\(PDU_STATUS_NOERROR\)\n)"
                           R"((\d{8} \(thr:\1\) DPDU   [A-Za-z_12]+:.*\n){14})");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), group), std::sregex_iterator()), 8 * 50);
}
