#pragma once
// Payload parts that the local server's commands and the mirror lines share.
#include "pduapi/SimuProtocol.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

// hMod, the create flags (a missing record as 0 bytes), then scheme 0 and the resource data
// (pins type first) or scheme 1 and the resource id.
void writeCreateLink(PayloadWriter& out, UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                     const PDU_FLAG_DATA* flags);
// CoPType, CoPDataSize, the data, then 1 without control data or 0 and the control data.
void writeComPrimitive(PayloadWriter& out, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                       const PDU_COP_CTRL_DATA* control);
// The resource data: BusTypeId, ProtocolId, NumPinData, per pin DLCPinTypeId and DLCPinNumber.
void writePins(PayloadWriter& out, const PDU_RSC_DATA& data);

}  // namespace zorvpdu
