/*
 * Brings up a link on the simulated API through its own D-PDU calls and lets tests read back what
 * was called. The constructor writes the scenario, constructs the API, connects module 1, looks up
 * the resource's ids and creates the link; the destructor goes back through the link and the
 * module. The scenario's last line names the record file, which recorded() reads and
 * rewriteScenario() watches. A failing setup call is reported as a test failure but does not stop
 * the constructor.
 */
#include "testapp/tests/SimPduLink.h"

#include <gtest/gtest.h>

#include "simulators/SimPDU/tests/SimPduFiles.h"
#include "testsupport/TestEnv.h"

namespace vormtest {

SimPduLink::SimPduLink(const std::string& library, const std::filesystem::path& folder,
                       const std::string& extraScenario)
    : scenario_(folder / "scenario.txt"),
      record_(folder / "simpdu-calls.txt"),
      pdu_(std::make_unique<PDUFunctionTable>(library.c_str())) {
    // Has to be on disk before PDUConstruct, whose option string names this file.
    simpdutest::writeScenario(scenario_,
                              "module 1 1 AVAIL VCI\n" + extraScenario + "record " + record_.string() + "\n");
    std::string options = "scenario='" + scenario_.string() + "'";
    EXPECT_EQ(functions().PDUConstruct(options.data(), nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(functions().PDUModuleConnect(1), PDU_STATUS_NOERROR);
    PDU_PIN_DATA pins[2] = {{6, objectId(PDU_OBJT_PINTYPE, "HI")}, {14, objectId(PDU_OBJT_PINTYPE, "LOW")}};
    PDU_RSC_DATA resource{objectId(PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN"),
                          objectId(PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2"), 2, pins};
    // The link is picked by bus type, protocol and the two pins, so the resource id is passed as
    // PDU_ID_UNDEF.
    EXPECT_EQ(functions().PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, nullptr, &hCLL_, nullptr),
              PDU_STATUS_NOERROR);
}

// A test may have left the link unconnected, so the statuses are not checked here.
SimPduLink::~SimPduLink() {
    functions().PDUDisconnect(1, hCLL_);
    functions().PDUDestroyComLogicalLink(1, hCLL_);
    functions().PDUModuleDisconnect(1);
}

UNUM32 SimPduLink::objectId(T_PDU_OBJT type, const char* name) {
    UNUM32 id = 0;
    // The call takes a pointer to writable characters, so the name is copied.
    std::string text = name;
    EXPECT_EQ(functions().PDUGetObjectId(type, text.data(), &id), PDU_STATUS_NOERROR) << name;
    return id;
}

std::vector<std::string> SimPduLink::recorded(const std::string& prefix) const {
    return simpdutest::recordedCalls(record_, prefix);
}

void SimPduLink::rewriteScenario(const std::string& extraScenario) {
    // Counted before the file is written; a count taken afterwards could already include the new
    // reload, and the wait would then run out.
    const std::size_t reloads = recorded("# scenario reloaded").size();
    simpdutest::writeScenario(scenario_,
                              "module 1 1 AVAIL VCI\n" + extraScenario + "record " + record_.string() + "\n");
    EXPECT_TRUE(waitFor([&] { return recorded("# scenario reloaded").size() > reloads; }));
}

void SimPduLink::setUridTable(const std::vector<uint32_t>& urids, uint32_t params) {
    // The items point into values, so neither vector may grow after this. All URIDs share the one
    // item array: with params 2 each gets ids 120 and 121, both with the value 0x7E8.
    std::vector<uint32_t> values(params, 0x7E8);
    std::vector<PDU_PARAM_ITEM> items(params);
    for (uint32_t p = 0; p < params; ++p)
        items[p] = {PDU_IT_PARAM, 120 + p, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &values[p]};
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> entries;
    for (uint32_t urid : urids) entries.push_back({urid, params, params ? items.data() : nullptr});
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, static_cast<UNUM32>(entries.size()),
                                        entries.empty() ? nullptr : entries.data()};
    EXPECT_EQ(functions().PDUSetUniqueRespIdTable(1, hCLL_, &table), PDU_STATUS_NOERROR);
}

}  // namespace vormtest
