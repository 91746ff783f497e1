// The Kestrin tree of scripts/demo-setup.sh, driven by a plain client as the test application
// drives it: zorvEmbPDU starting the tree's ZORV_EMB (the scripted run, then a run in which the
// server drops the connection) and SimPDU answering from the tree's scenario.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "simulators/ZorvEmbServer/tests/KestrinTreeLayout.h"
#include "outside/pdu/PduApiBinding.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using vorm::pdu::PduApiBinding;
using vorm::pdu::PduFunctions;

// Identifiers of the tree's module description.
constexpr UNUM32 CanResource = 406, OtherCanResource = 408, P2Max = 12, PhysReqId = 120, RespUsdtId = 123;
// The IoCtl command that readVbatt passes. Over libzorvEmbPDU.so it reaches the server as request
// 4250, the code looked for in the line log and named by the abort fault below.
constexpr UNUM32 ReadVbatt = 6;

// What the event callback has seen. Both the callback and the test body take the lock before
// touching calls, so the library may call from a thread of its own. One global object serves the
// whole test program, so SetUp empties it.
struct Callbacks {
    std::mutex lock;
    std::vector<std::pair<UNUM32, UNUM32>> calls;  // (hMod, hCLL)
    std::size_t count() {
        std::lock_guard held(lock);
        return calls.size();
    }
} callbacks;

// Notes the handles and leaves the event item where it is: the tests fetch items themselves with
// PDUGetEventItem, so a callback that also fetched would take items away from them.
void onEvent(T_PDU_EVT_DATA, UNUM32 hMod, UNUM32 hCLL, void*, void*) {
    std::lock_guard held(callbacks.lock);
    callbacks.calls.emplace_back(hMod, hCLL);
}

// Each test gets a freshly laid out tree, and with it a server that starts from nothing. That is
// why handles and whole log lines can be compared with fixed values.
class KestrinTree : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard held(callbacks.lock);
            callbacks.calls.clear();
        }
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(vormtest::layOutKestrinTree(tree_.path()));
    }
    void TearDown() override {
        // Released before the wait, because a server that still has a client connected does not
        // end. The wait itself must come while the tree exists: Linux marks the exe link of a
        // process as deleted once its program file is gone, and noProcessRuns would then no longer
        // match it.
        pdu_.reset();
        // The server ends on its own once its client has gone.
        EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::noProcessRuns(tree_ / "ZORV_EMB"); }));
    }

    // The functions belong to the binding in pdu_, so the reference is good until pdu_ is reset or
    // load is called again.
    const PduFunctions& load(const std::string& library) {
        pdu_ = std::make_unique<PduApiBinding>((tree_ / "lib" / library).string());
        return pdu_->functions();
    }
    // A file that does not exist reads as empty, so the checks on its text fail with their own
    // message.
    std::string read(const std::string& name) const {
        return fs::exists(tree_ / name) ? vormtest::readFile(tree_ / name) : std::string();
    }
    // Waits for the next event item of the queue; null when none came.
    static PDU_EVENT_ITEM* next(const PduFunctions& f, UNUM32 hMod, UNUM32 hCLL) {
        // Stays null when the wait runs out, which is how callers tell a timeout. An item that did
        // come is the caller's to free with PDUDestroyItem.
        PDU_EVENT_ITEM* item = nullptr;
        vormtest::waitFor([&] { return f.PDUGetEventItem(hMod, hCLL, &item) == PDU_STATUS_NOERROR; });
        return item;
    }
    // Fetches the link's items until the status item of the state; the states seen on the way.
    static std::vector<UNUM32> statesUntil(const PduFunctions& f, UNUM32 hCLL, UNUM32 state,
                                           std::vector<std::vector<UNUM8>>* results = nullptr) {
        std::vector<UNUM32> states;
        // A timeout ends the loop too. The states returned then lack the awaited one, and the
        // caller's comparison shows how far the link got.
        while (PDU_EVENT_ITEM* item = next(f, 1, hCLL)) {
            // States of the link and of its ComPrimitives arrive as the same item type, so both
            // land in this one list in the order they were queued.
            if (item->ItemType == PDU_IT_STATUS) states.push_back(*static_cast<T_PDU_STATUS*>(item->pData));
            if (item->ItemType == PDU_IT_RESULT && results) {
                const auto* result = static_cast<PDU_RESULT_DATA*>(item->pData);
                // The bytes are copied out because the item that holds them is destroyed just
                // below.
                results->emplace_back(result->pDataBytes, result->pDataBytes + result->NumDataBytes);
            }
            EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)), PDU_STATUS_NOERROR);
            // Stops right at the awaited state and leaves later items queued, so the next call
            // carries on from there.
            if (!states.empty() && states.back() == state) break;
        }
        return states;
    }
    // Asks the module, not a link, hence the undefined link handle. The voltage is copied before
    // its item is freed, and keeps its old value when the call fails.
    static T_PDU_ERROR readVbatt(const PduFunctions& f, UNUM32& voltage) {
        PDU_DATA_ITEM* out = nullptr;
        const T_PDU_ERROR status = f.PDUIoCtl(1, PDU_HANDLE_UNDEF, ReadVbatt, nullptr, &out);
        if (status == PDU_STATUS_NOERROR) {
            voltage = *static_cast<UNUM32*>(out->pData);
            EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(out)), PDU_STATUS_NOERROR);
        }
        return status;
    }
    // Constructs, connects module 1 and creates a link on the CAN resource with the flag byte.
    UNUM32 linkOn(const PduFunctions& f) {
        EXPECT_EQ(f.PDUConstruct(nullptr, this), PDU_STATUS_NOERROR);
        // Registered with both handles undefined and before the module is connected, so that no
        // later step has to register again for the new link.
        EXPECT_EQ(f.PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, onEvent), PDU_STATUS_NOERROR);
        EXPECT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        UNUM8 flags = 0xC0;
        PDU_FLAG_DATA create{1, &flags};
        // Still undefined after a failed creation. The checks in here do not stop the test, so
        // callers compare the result with PDU_HANDLE_UNDEF.
        UNUM32 hCLL = PDU_HANDLE_UNDEF;
        EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, CanResource, this, &hCLL, &create), PDU_STATUS_NOERROR);
        return hCLL;
    }

    // Declared before pdu_ and so destroyed after it: the library is let go before its folder is
    // removed.
    vormtest::TempDir tree_;
    std::unique_ptr<PduApiBinding> pdu_;
};

TEST_F(KestrinTree, TheScriptedRunOverZorvEmbPduAndItsServer) {
    const PduFunctions& f = load("libzorvEmbPDU.so");
    const UNUM32 hCLL = linkOn(f);
    ASSERT_NE(hCLL, PDU_HANDLE_UNDEF);

    // The link starts with the description's ComParams; "Set" writes one.
    PDU_PARAM_ITEM* param = nullptr;
    ASSERT_EQ(f.PDUGetComParam(1, hCLL, P2Max, &param), PDU_STATUS_NOERROR);
    EXPECT_EQ(*static_cast<UNUM32*>(param->pComParamData), 50u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param)), PDU_STATUS_NOERROR);
    UNUM32 p2 = 75;
    // The item points at p2 and holds no value itself, so p2 has to live until the call returns.
    PDU_PARAM_ITEM set{PDU_IT_PARAM, P2Max, PDU_PT_UNUM32, PDU_PC_TIMING, &p2};
    ASSERT_EQ(f.PDUSetComParam(1, hCLL, &set), PDU_STATUS_NOERROR);

    // URID add and "Apply": the table read back as written.
    UNUM32 request = 0x7E0, response = 0x7E8;
    PDU_PARAM_ITEM ids[] = {{PDU_IT_PARAM, PhysReqId, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &request},
                            {PDU_IT_PARAM, RespUsdtId, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &response}};
    PDU_ECU_UNIQUE_RESP_DATA ecu{1, 2, ids};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &ecu};
    ASSERT_EQ(f.PDUSetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* copy = nullptr;
    ASSERT_EQ(f.PDUGetUniqueRespIdTable(1, hCLL, &copy), PDU_STATUS_NOERROR);
    ASSERT_EQ(copy->NumEntries, 1u);
    ASSERT_EQ(copy->pUniqueData[0].NumParamItems, 2u);
    EXPECT_EQ(*static_cast<UNUM32*>(copy->pUniqueData[0].pParams[1].pComParamData), 0x7E8u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(copy)), PDU_STATUS_NOERROR);

    // Connect, STARTCOMM (the link's state follows), then SENDRECV with its result and states.
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    UNUM32 hCoP = 0;
    // No period, one send cycle and one receive cycle: a ComPrimitive that does not repeat. The
    // same control data serves STARTCOMM and SENDRECV.
    PDU_COP_CTRL_DATA control{0, 1, 1, 0, {0, nullptr}, 0, nullptr};
    ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, &control, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    // PDUConnect queued the online state and nothing has fetched it yet, so it comes first. The
    // change to started communication falls between the two states of the STARTCOMM itself.
    EXPECT_EQ(statesUntil(f, hCLL, PDU_COPST_FINISHED),
              (std::vector<UNUM32>{PDU_CLLST_ONLINE, PDU_COPST_EXECUTING, PDU_CLLST_COMM_STARTED, PDU_COPST_FINISHED}));
    UNUM8 readVin[] = {0x22, 0xF1, 0x90};
    ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, readVin, &control, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    std::vector<std::vector<UNUM8>> results;
    EXPECT_EQ(statesUntil(f, hCLL, PDU_COPST_FINISHED, &results),
              (std::vector<UNUM32>{PDU_COPST_EXECUTING, PDU_COPST_FINISHED}));
    ASSERT_EQ(results.size(), 1u);
    // Skips the three bytes before the text: a positive answer to 22 F1 90 begins with 62 F1 90,
    // and the 17 characters of the VIN follow.
    EXPECT_EQ(std::string(results[0].begin() + 3, results[0].end()), "WVWZZZ1JZXW000001");
    T_PDU_STATUS state{};
    UNUM32 time = 0, extra = 0;
    // With an undefined ComPrimitive handle the status is that of the link, which keeps its
    // started communication after the SENDRECV has finished.
    ASSERT_EQ(f.PDUGetStatus(1, hCLL, PDU_HANDLE_UNDEF, &state, &time, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_CLLST_COMM_STARTED);
    UNUM32 voltage = 0;
    ASSERT_EQ(readVbatt(f, voltage), PDU_STATUS_NOERROR);
    EXPECT_EQ(voltage, 12000u);
    EXPECT_GE(callbacks.count(), 1u);

    // "Close Module": the link disconnected and destroyed, then the module, then PDUDestruct.
    ASSERT_EQ(f.PDUDisconnect(1, hCLL), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    // From here on f must not be used, as its binding is gone.
    pdu_.reset();

    // The server's line log: the payloads of the ComParam, URID table and ComPrimitive calls,
    // then the tear-down in order, and nothing after it.
    const std::string log = read("zorv-emb.log");
    // The first handle a new server gives out, 0x10, in the eight digits a request line uses.
    const std::string link = "00000010";
    // Words are little-endian. In 4312, 0c000000 is ComParam 12 (P2Max) and 4b000000 its new value
    // 75. In 4310, the item type is followed by one entry, its identifier 1 and its two
    // parameters: 78000000 is 120 with e0070000 for 0x7E0, then 7b000000 is 123 with e8070000 for
    // 0x7E8. The 4313 text stops after length 3 and the bytes 22f190, without a line end, because
    // the control data that follows is not compared.
    const std::vector<std::string> inOrder = {
        "SIMU,4312," + link + ",01000000001200000c00000005010000010000004b000000\n",
        "SIMU,4310," + link +
            ",01000000001700000100000001000000020000000012000078000000050100000600000"
            "0e0070000001200007b0000000501000006000000e8070000\n",
        "SIMU,4313," + link +
            ",0100000004800000030000002"
            "2f190",
        "SIMU,4250,01000000\n",
        "SIMU,4317," + link + ",01000000\n",
        "SIMU,4315," + link + ",01000000\n",
        "SIMU,420a,01000000\n",
    };
    std::size_t at = 0;
    for (const std::string& line : inOrder) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin\n" << log;
        // The next search starts behind this match, so other lines may lie between the expected
        // ones but none of these may change places.
        at = found + line.size();
    }
    // Starting two from the end steps over the final line break, so this finds the one before the
    // last line. For "a\nb\n" it starts at index 2, finds index 1, and the text from 2 on is the
    // last line. With a single line, npos + 1 wraps to 0 and the whole log is compared.
    const std::size_t lastLine = log.rfind('\n', log.size() - 2);
    EXPECT_EQ(log.substr(lastLine + 1), "SIMU,420a,01000000\n") << log;
}

TEST_F(KestrinTree, CyclicComPrimitivesThroughZorvEmbPdu) {
    const PduFunctions& f = load("libzorvEmbPDU.so");
    const UNUM32 hCLL = linkOn(f);
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    UNUM8 testerPresent[] = {0x3E, 0x00};
    // Starts a SENDRECV with the same count for send and receive cycles, -1 meaning without end,
    // and time as the milliseconds between cycles. Returns its handle for cancelling.
    const auto start = [&](SNUM32 cycles, UNUM32 time) {
        PDU_COP_CTRL_DATA control{time, cycles, cycles, 0, {0, nullptr}, 0, nullptr};
        UNUM32 hCoP = 0;
        EXPECT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, testerPresent, &control, nullptr, &hCoP),
                  PDU_STATUS_NOERROR);
        return hCoP;
    };
    start(3, 1);
    std::vector<std::vector<UNUM8>> results;
    // However many cycles run, the ComPrimitive executes once and finishes once. No STARTCOMM was
    // sent, so no started communication appears among the states.
    EXPECT_EQ(statesUntil(f, hCLL, PDU_COPST_FINISHED, &results),
              (std::vector<UNUM32>{PDU_CLLST_ONLINE, PDU_COPST_EXECUTING, PDU_COPST_FINISHED}));
    EXPECT_EQ(results, (std::vector<std::vector<UNUM8>>(3, {0x7E, 0x00})));
    // Without end until cancelled, once; the cancellation is the last state. (Cycles of no period
    // may fill the library's event queue faster than it is drained, and a full queue loses items.)
    const UNUM32 endless = start(-1, 2);
    std::size_t resultCount = 0;
    // Takes one item a round and frees it whatever its type. An empty queue just means another
    // round. Twenty results go well past the three of the counted run.
    ASSERT_TRUE(vormtest::waitFor([&] {
        PDU_EVENT_ITEM* item = nullptr;
        if (f.PDUGetEventItem(1, hCLL, &item) != PDU_STATUS_NOERROR) return false;
        if (item->ItemType == PDU_IT_RESULT) ++resultCount;
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        return resultCount >= 20;
    }));
    EXPECT_EQ(f.PDUCancelComPrimitive(1, hCLL, endless), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUCancelComPrimitive(1, hCLL, endless), PDU_ERR_INVALID_HANDLE);
    // Results queued before the cancellation are passed over here. The executing state was
    // normally taken by the loop above, so just the last state is checked and not the whole list.
    const std::vector<UNUM32> states = statesUntil(f, hCLL, PDU_COPST_CANCELLED);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), PDU_COPST_CANCELLED);
    // A disconnect ends what still repeats.
    const UNUM32 slow = start(-1, 60000);
    ASSERT_EQ(f.PDUDisconnect(1, hCLL), PDU_STATUS_NOERROR);
    // The period of a minute keeps the ComPrimitive repeating until the disconnect, which cancels
    // it before the link goes offline. Its handle is then as unknown as after an explicit cancel.
    EXPECT_EQ(statesUntil(f, hCLL, PDU_CLLST_OFFLINE),
              (std::vector<UNUM32>{PDU_COPST_EXECUTING, PDU_COPST_CANCELLED, PDU_CLLST_OFFLINE}));
    EXPECT_EQ(f.PDUCancelComPrimitive(1, hCLL, slow), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(KestrinTree, AServerThatDropsTheConnectionGivesAStatusAndALostCommunicationItem) {
    {
        // Appended before the library is loaded, since the server reads its scenario once, at its
        // start. The block closes the stream, so the line is on disk by then.
        std::ofstream scenario(tree_ / "ZORV_EMB.scenario", std::ios::app);
        scenario << "fault abort 0x4250\n";
    }
    const PduFunctions& f = load("libzorvEmbPDU.so");
    const UNUM32 hCLL = linkOn(f);
    ASSERT_NE(hCLL, PDU_HANDLE_UNDEF);
    UNUM32 voltage = 0;
    // The request hit by the fault reports the broken connection through its own status; the error
    // item fetched next tells of it a second time, through the module's event queue.
    EXPECT_EQ(readVbatt(f, voltage), PDU_ERR_COMM_PC_TO_VCI_FAILED);
    // The module-level error item, fetched and freed.
    PDU_EVENT_ITEM* item = next(f, 1, PDU_HANDLE_UNDEF);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ItemType, PDU_IT_ERROR);
    // The loss belongs to no ComPrimitive, so the item names none.
    EXPECT_EQ(item->hCop, PDU_HANDLE_UNDEF);
    EXPECT_EQ(static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId, PDU_ERR_EVT_LOST_COMM_TO_VCI);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)), PDU_STATUS_NOERROR);
    // The tear-down still goes through; the calls that need the server name their status.
    EXPECT_EQ(f.PDUDisconnect(1, hCLL), PDU_ERR_MODULE_NOT_CONNECTED);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

// Trees laid out side by side, their servers not started yet: each port is another, and each stays
// claimed after its script has ended, so that no demo or test picks it meanwhile.
TEST_F(KestrinTree, TheServersPortStaysClaimedUntilItListens) {
    vormtest::TempDir beside;
    ASSERT_TRUE(vormtest::layOutKestrinTree(beside.path()));
    // The text between "Port=" and the end of its line, or empty without such a key. For
    // "Port=40123" at index 0 the line break is at 10, and 10 - 0 - 5 leaves the five digits.
    const auto portOf = [](const fs::path& folder) {
        const std::string ini = vormtest::readFile(folder / "lib" / "zorvPDU.ini");
        const std::size_t at = ini.find("Port=");
        return at == std::string::npos ? std::string() : ini.substr(at + 5, ini.find('\n', at) - at - 5);
    };
    const std::string ours = portOf(tree_.path()), theirs = portOf(beside.path());
    ASSERT_FALSE(ours.empty());
    EXPECT_NE(ours, theirs);
    // An unset and an empty variable both mean the default folder.
    const char* named = std::getenv("VORM_PORT_CLAIMS");
    const fs::path claims = named && *named ? named : "/tmp/vorm-port-claims";
    for (const std::string& port : {ours, theirs}) {
        int status = -1;
        // flock -n does not wait: it exits with a failure at once while another holder has the
        // lock, so a non-zero status shows the claim is still held. Its error output joins the
        // text shown when the check fails.
        const std::string said =
            vormtest::commandOutput("flock -n '" + (claims / port).string() + "' echo taken 2>&1", status);
        EXPECT_NE(status, 0) << port << ": " << said;
    }
}

TEST_F(KestrinTree, SimPduAnswersFromTheTreesScenario) {
    const PduFunctions& f = load("libSimPDU.so");  // its scenario lies beside it
    const UNUM32 hCLL = linkOn(f);
    ASSERT_NE(hCLL, PDU_HANDLE_UNDEF);

    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    ASSERT_EQ(modules->NumEntries, 2u);
    EXPECT_STREQ(modules->pModuleData[0].pVendorModuleName, "VCI='Sim A' SN='1001'");
    EXPECT_STREQ(modules->pModuleData[0].pVendorAdditionalInfo, "FW='1.0' Slot='A'");
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    // Borrows the first module's data from the list instead of copying it, so modules must stay
    // undestroyed until the conflict query is done. With a count of 1 the query covers that module
    // alone.
    PDU_MODULE_ITEM own{PDU_IT_MODULE_ID, 1, modules->pModuleData};
    ASSERT_EQ(f.PDUGetConflictingResources(CanResource, &own, &conflicts), PDU_STATUS_NOERROR);
    ASSERT_EQ(conflicts->NumEntries, 1u);
    EXPECT_EQ(conflicts->pRscConflictData[0].ResourceId, OtherCanResource);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts)), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules)), PDU_STATUS_NOERROR);

    for (const UNUM32 id : {P2Max, PhysReqId, RespUsdtId, UNUM32{111}, UNUM32{400}}) {
        PDU_PARAM_ITEM* param = nullptr;
        ASSERT_EQ(f.PDUGetComParam(1, hCLL, id, &param), PDU_STATUS_NOERROR) << id;
        EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param)), PDU_STATUS_NOERROR);
    }
    UNUM32 voltage = 0;
    ASSERT_EQ(readVbatt(f, voltage), PDU_STATUS_NOERROR);
    EXPECT_EQ(voltage, 12000u);
    // The link was never connected, so it is destroyed without a PDUDisconnect.
    ASSERT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    // Read after PDUDestruct so that its line is in the call log as well. The creation line shows
    // the flag byte C0 from linkOn, then the new link's handle 1 and the status 0.
    const std::string calls = read("simpdu-calls.txt");
    EXPECT_NE(calls.find("PDUCreateComLogicalLink 1 406 NULL {NumFlagBytes=1 FlagData=C0} => 1 -> 0\n"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("PDUDestruct -> 0\n"), std::string::npos) << calls;
}

}  // namespace
