/*
 * Turns D-PDU API calls into single text lines for a listening program, with arguments and results
 * as hex payloads. The mirror functions first ask ready(), then skip or refuse arguments they
 * cannot encode, collect the rest in a PayloadWriter and pass the finished line to write, which
 * applies the length limit. construct has to succeed before any of them has an effect; until then,
 * and again after destruct, they return PDU_ERR_MODULE_NOT_CONNECTED. Missing optional output
 * pointers mean there is nothing to report and give PDU_STATUS_NOERROR.
 */
#include "pduapi/SpyClient.h"

#include <cstring>

#include "pduapi/Format.h"
#include "pduapi/SimuItems.h"
#include "pduapi/SimuPayloads.h"
#include "platform/text/Hex.h"

namespace zorvpdu {

namespace {

std::string hexText(const Bytes& bytes) { return vorm::text::hexText(bytes, true); }

// Both handles are written in hex without prefix or padding: "PDUSetComParam" with hMod 1 and hCLL
// 42 begins "SPY,PDUSetComParam,1,2a,".
std::string linkLine(const char* function, UNUM32 hMod, UNUM32 hCLL, const Bytes& payload) {
    return format("SPY,%s,%x,%x,", function, hMod, hCLL) + hexText(payload) + "\n";
}

bool knownType(uint32_t type) { return type >= PDU_PT_UNUM8 && type <= PDU_PT_LONGFIELD; }

Bytes tablePayload(UNUM32 hMod, const PDU_UNIQUE_RESP_ID_TABLE_ITEM& table) {
    PayloadWriter out;
    // A null array counts as zero entries whatever NumEntries says, so the count in the payload
    // matches what follows it; the parameters of each entry are treated the same way.
    const UNUM32 entries = table.pUniqueData ? table.NumEntries : 0;
    out.u32(hMod).u32(table.ItemType).u32(entries);
    for (UNUM32 e = 0; e < entries; ++e) {
        const PDU_ECU_UNIQUE_RESP_DATA& entry = table.pUniqueData[e];
        const UNUM32 params = entry.pParams ? entry.NumParamItems : 0;
        out.u32(entry.UniqueRespIdentifier).u32(params);
        for (UNUM32 p = 0; p < params; ++p) encodeParam(out, entry.pParams[p]);  // unknown types: header only
        // Beyond MaxLine payload bytes the hex text alone has over 20000 characters, so write
        // drops the line anyway. The payload cut short here, whose entry count is then too high,
        // is therefore not sent.
        if (out.data().size() > CSpyClient::MaxLine) break;
    }
    return out.take();
}

}  // namespace

CSpyClient::CSpyClient(uint16_t port, Trace& trace) : port_(port), trace_(trace) {}

CSpyClient::~CSpyClient() = default;

T_PDU_ERROR CSpyClient::write(const std::string& line) {
    // The size includes the prefix and the line feed, so 9999 characters is the longest line sent.
    // A dropped line still reports success.
    if (line.size() >= MaxLine) {
        trace_.line(TraceDebug, format("mirror line of %zu characters dropped\n", line.size()));
        return PDU_STATUS_NOERROR;
    }
    connection_->sendLine(line);
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CSpyClient::construct() {
    connection_ = std::make_unique<CClientSocket>(trace_, nullptr, nullptr, nullptr);
    const bool connected = connection_->connectClient(port_);
    trace_.line(TraceDebug,
                connected ? "*** m_clientSocket->connectClient OK\n" : "*** m_clientSocket->connectClient Failed\n");
    // connection_ already holds an object here, but connected_ stays false, and so ready() keeps
    // refusing.
    if (!connected) return PDU_ERR_MODULE_NOT_CONNECTED;
    trace_.line(TraceDebug, "*** m_clientSocket->m_isConnected\n");
    connected_ = true;
    connection_->sendLine("SPY,PDUConstruct\n");
    return PDU_STATUS_NOERROR;
}

// May be called again: the second call finds connection_ empty. connected_ keeps its value, but
// ready() also tests connection_ and turns false.
T_PDU_ERROR CSpyClient::destruct() {
    if (!connection_) return PDU_STATUS_NOERROR;
    connection_->sendLine("SPY,PDUDestruct\n");
    connection_.reset();  // closes the connection and joins its reader
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CSpyClient::mirrorCreateComLogicalLink(UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                                                   const UNUM32* phCLL, const PDU_FLAG_DATA* flags) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    PayloadWriter out;
    writeCreateLink(out, hMod, data, resourceId, flags);
    return write(linkLine("PDUCreateComLogicalLink", hMod, phCLL ? *phCLL : PDU_HANDLE_UNDEF, out.data()));
}

T_PDU_ERROR CSpyClient::mirrorGetObjectId(T_PDU_OBJT type, const CHAR8* shortName, const UNUM32* id) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!shortName || !id) return PDU_STATUS_NOERROR;
    const std::size_t length = std::strlen(shortName);
    PayloadWriter out;
    // The name goes out with its length and without the terminating zero: "ABC" gives the type, 3,
    // the three bytes and then the id.
    out.u32(type)
        .u32(static_cast<uint32_t>(length))
        .bytes(reinterpret_cast<const uint8_t*>(shortName), length)
        .u32(*id);
    return write("SPY,PDUGetObjectId," + hexText(out.data()) + "\n");
}

T_PDU_ERROR CSpyClient::mirrorParam(const char* function, UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!item) return PDU_STATUS_NOERROR;
    // Unlike in tablePayload, where a parameter of unknown type leaves its header in the line,
    // here it suppresses the whole line.
    if (!knownType(item->ComParamDataType)) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter out;
    out.u32(hMod);
    if (!encodeParam(out, *item)) return PDU_ERR_INVALID_PARAMETERS;
    return write(linkLine(function, hMod, hCLL, out.data()));
}

T_PDU_ERROR CSpyClient::mirrorGetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* const* item) {
    // The outer pointer may be null too; both cases reach mirrorParam as a null item and write
    // nothing.
    return mirrorParam("PDUGetComParam", hMod, hCLL, item ? *item : nullptr);
}

T_PDU_ERROR CSpyClient::mirrorSetComParam(UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item) {
    return mirrorParam("PDUSetComParam", hMod, hCLL, item);
}

T_PDU_ERROR CSpyClient::mirrorGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                   PDU_UNIQUE_RESP_ID_TABLE_ITEM* const* table) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!table || !*table) return PDU_STATUS_NOERROR;
    return write(linkLine("PDUGetUniqueRespIdTable", hMod, hCLL, tablePayload(hMod, **table)));
}

T_PDU_ERROR CSpyClient::mirrorSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                                   const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (!table) return PDU_STATUS_NOERROR;
    return write(linkLine("PDUSetUniqueRespIdTable", hMod, hCLL, tablePayload(hMod, *table)));
}

T_PDU_ERROR CSpyClient::mirrorStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size,
                                                const UNUM8* data, const PDU_COP_CTRL_DATA* control, const void* tag) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    if (size && !data) return PDU_ERR_INVALID_PARAMETERS;
    PayloadWriter out;
    writeComPrimitive(out, type, size, data, control);
    // Only the low 32 bits of the tag are sent: 0x7f0012345678 becomes 0x12345678.
    out.u32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tag)));
    return write(linkLine("PDUStartComPrimitive", hMod, hCLL, out.data()));
}

T_PDU_ERROR CSpyClient::mirrorResultItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM* const* item) {
    if (!ready()) return PDU_ERR_MODULE_NOT_CONNECTED;
    // Other kinds of event item are skipped without an error; the cast below is valid only for
    // PDU_IT_RESULT.
    if (!item || !*item || !(*item)->pData || (*item)->ItemType != PDU_IT_RESULT) return PDU_STATUS_NOERROR;
    const auto& result = *static_cast<const PDU_RESULT_DATA*>((*item)->pData);
    const UNUM32 flags = result.RxFlag.pFlagData ? result.RxFlag.NumFlagBytes : 0;
    const UNUM32 bytes = result.pDataBytes ? result.NumDataBytes : 0;
    PayloadWriter out;
    out.u32(flags).bytes(result.RxFlag.pFlagData, flags).u32(bytes).bytes(result.pDataBytes, bytes);
    return write(linkLine("PDU_IT_RESULT", hMod, hCLL, out.data()));
}

}  // namespace zorvpdu
