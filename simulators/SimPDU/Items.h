#pragma once
// D-PDU API items that the simulator hands out, and their release. Every item made here is freed
// by destroyItem; the client gives them back through PDUDestroyItem.
#include <string>
#include <vector>

#include "simulators/SimPDU/Scenario.h"
#include "outside/pdu/pdu_api.h"

namespace simpdu {

struct UniqueRespEntry {
    UNUM32 uniqueRespId = 0;
    std::vector<ParamValue> params;
};

struct ModuleEntry {
    UNUM32 typeId;
    UNUM32 hMod;
    std::string name;
    std::string info;
    T_PDU_STATUS status;
};

PDU_EVENT_ITEM* makeStatusItem(T_PDU_STATUS status, UNUM32 hCop, void* copTag, UNUM32 timestamp);
PDU_EVENT_ITEM* makeErrorItem(T_PDU_ERR_EVT code, UNUM32 extra, UNUM32 hCop, void* copTag, UNUM32 timestamp);
PDU_EVENT_ITEM* makeInfoItem(T_PDU_INFO code, UNUM32 extra, UNUM32 timestamp);
PDU_EVENT_ITEM* makeResultItem(const Bytes& data, UNUM32 uniqueRespId, UNUM32 hCop, void* copTag, UNUM32 timestamp);
PDU_DATA_ITEM* makeUnum32Item(UNUM32 value);
PDU_MODULE_ITEM* makeModuleItem(const std::vector<ModuleEntry>& modules);
PDU_RSC_ID_ITEM* makeResourceIdItem(UNUM32 hMod, const std::vector<UNUM32>& resourceIds);
PDU_RSC_CONFLICT_ITEM* makeConflictItem(const std::vector<ResourceConflict>& conflicts);
PDU_PARAM_ITEM* makeParamItem(const ParamValue& value);
PDU_UNIQUE_RESP_ID_TABLE_ITEM* makeUniqueRespIdTable(const std::vector<UniqueRespEntry>& entries);

// Reads a client's ComParam item; PDU_ERR_VALUE_NOT_SUPPORTED for structure fields and unknown
// data types, PDU_ERR_INVALID_PARAMETERS for a field without data or longer than its maximum.
T_PDU_ERROR readParam(const PDU_PARAM_ITEM& item, ParamValue& value);

// Frees an item made here and everything it owns; PDU_ERR_INVALID_PARAMETERS for a null item or
// an item type the simulator never hands out.
T_PDU_ERROR destroyItem(PDU_ITEM* item);

// The number of items made here and not yet freed by destroyItem.
long itemsNotGivenBack();

}  // namespace simpdu
