/*
 * Serialises link creation, ComPrimitive and pin data from D-PDU structs into a PayloadWriter.
 * writeCreateLink calls writePins when it is given resource data, while writeComPrimitive works
 * alone. Pin, response, mask and id arrays that are null go out with count 0, so the counts agree
 * with what follows.
 */
#include "pduapi/SimuPayloads.h"

namespace zorvpdu {

void writePins(PayloadWriter& out, const PDU_RSC_DATA& data) {
    out.u32(data.BusTypeId).u32(data.ProtocolId).u32(data.pDLCPinData ? data.NumPinData : 0);
    for (UNUM32 i = 0; data.pDLCPinData && i < data.NumPinData; ++i)
        out.u32(data.pDLCPinData[i].DLCPinTypeId).u32(data.pDLCPinData[i].DLCPinNumber);
}

void writeCreateLink(PayloadWriter& out, UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                     const PDU_FLAG_DATA* flags) {
    const UNUM32 flagBytes = flags && flags->pFlagData ? flags->NumFlagBytes : 0;
    out.u32(hMod).u32(flagBytes).bytes(flagBytes ? flags->pFlagData : nullptr, flagBytes);
    if (data) {
        out.u8(0);
        writePins(out, *data);
    } else {
        out.u8(1).u32(resourceId);
    }
}

void writeComPrimitive(PayloadWriter& out, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                       const PDU_COP_CTRL_DATA* control) {
    constexpr std::size_t Limit = 65536;  // the caller refuses anything longer
    out.u32(type).u32(size).bytes(data, size);
    if (!control) {
        out.u8(1);
        return;
    }
    const PDU_COP_CTRL_DATA& c = *control;
    const UNUM32 tx = c.TxFlag.pFlagData ? c.TxFlag.NumFlagBytes : 0;
    const UNUM32 responses = c.pExpectedResponseArray ? c.NumPossibleExpectedResponses : 0;
    // The casts keep the bits, so a cycle count of -1 goes out as FF FF FF FF.
    out.u8(0).u32(c.Time).u32(static_cast<uint32_t>(c.NumSendCycles)).u32(static_cast<uint32_t>(c.NumReceiveCycles));
    out.u32(c.TempParamUpdate).u32(tx).bytes(c.TxFlag.pFlagData, tx).u32(responses);
    // The size test ends the loops soon after the payload passes Limit, however large the counts.
    // A payload cut this way holds fewer entries than announced and is fit only to be refused.
    for (UNUM32 r = 0; r < responses && out.data().size() <= Limit; ++r) {
        const PDU_EXP_RESP_DATA& e = c.pExpectedResponseArray[r];
        const UNUM32 bytes = e.pMaskData && e.pPatternData ? e.NumMaskPatternBytes : 0;
        out.u32(e.ResponseType).u32(e.AcceptanceId).u32(bytes);
        // Mask and pattern bytes alternate: mask FF 0F with pattern 62 10 follows count 2 as FF 62
        // 0F 10.
        for (UNUM32 i = 0; i < bytes && out.data().size() <= Limit; ++i) out.u8(e.pMaskData[i]).u8(e.pPatternData[i]);
        const UNUM32 ids = e.pUniqueRespIds ? e.NumUniqueRespIds : 0;
        out.u32(ids);
        for (UNUM32 i = 0; i < ids && out.data().size() <= Limit; ++i) out.u32(e.pUniqueRespIds[i]);
    }
}

}  // namespace zorvpdu
