#pragma once
// D-PDU API items built from the local server's payloads, and their release. Every decoder checks
// each count against the bytes that are there and against the field's maximum; a payload that
// does not hold what it announces, or an item of another item type than the one the reply is
// for, gives nothing (and frees what was built).
#include <cstdint>

#include "pduapi/SimuProtocol.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

// Largest ParamMaxLen or ParamMaxEntries a reply may announce.
constexpr uint32_t MaxParamEntries = 65535;

// An event item of an event payload: byte 0 skipped, item type, hCoP, CoP tag token, timestamp,
// body. Results are decoded on the link level only. The tag token is returned for the caller to
// map back to the client's tag. Null when the payload is short.
PDU_EVENT_ITEM* decodeEvent(const Bytes& payload, bool linkLevel, uint32_t& tagToken);

// A ComParam: header (item type, id, data type, class) and value.
PDU_PARAM_ITEM* decodeParam(PayloadReader& in);
// False for a data type outside 0x101 to 0x109 (only the header is written then) or a value
// that is missing.
bool encodeParam(PayloadWriter& out, const PDU_PARAM_ITEM& param);

PDU_MODULE_ITEM* decodeModuleList(PayloadReader& in);
PDU_RSC_ID_ITEM* decodeResourceIds(PayloadReader& in);
PDU_UNIQUE_RESP_ID_TABLE_ITEM* decodeUniqueRespIdTable(PayloadReader& in);
PDU_MODULE_ITEM* emptyModuleList();
PDU_RSC_CONFLICT_ITEM* emptyConflictList();
PDU_DATA_ITEM* makeUnum32Item(uint32_t value);

// Frees an item made here and everything it owns, by its item type; other types are left alone.
void freeItem(PDU_ITEM* item);
// Frees an event item of decodeEvent whatever its item type.
void freeEventItem(PDU_EVENT_ITEM* item);

}  // namespace zorvpdu
