#pragma once
// Test piece: a ComLogicalLink on the simulated D-PDU API, on the CAN resource of SimPDU's module
// description (module 1, constructed and connected), with the scenario and call record in a
// folder of the test; torn down in order on destruction (PDUDestruct with the function table).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/PDUFunctionTable.h"

namespace vormtest {

class SimPduLink {
public:
    // extraScenario: lines after "module 1 1 AVAIL VCI" (each ending in a line feed).
    SimPduLink(const std::string& library, const std::filesystem::path& folder, const std::string& extraScenario = {});
    ~SimPduLink();
    SimPduLink(const SimPduLink&) = delete;
    SimPduLink& operator=(const SimPduLink&) = delete;

    const PDUFunctionTable& functions() const { return *pdu_; }
    const PDUFunctionTable* operator->() const { return pdu_.get(); }
    UNUM32 hCLL() const { return hCLL_; }
    // Record lines of the calls that start with prefix.
    std::vector<std::string> recorded(const std::string& prefix) const;
    // Replaces the extra scenario lines and waits until SimPDU has read them.
    void rewriteScenario(const std::string& extraScenario);
    // Gives the link a URID table: each URID with `params` UNUM32 ComParams (ids 120, 121, ...).
    void setUridTable(const std::vector<uint32_t>& urids, uint32_t params);

private:
    UNUM32 objectId(T_PDU_OBJT type, const char* name);
    std::filesystem::path scenario_;
    std::filesystem::path record_;
    std::unique_ptr<PDUFunctionTable> pdu_;
    UNUM32 hCLL_ = 0;
};

}  // namespace vormtest
