#pragma once
// The mirror client of mirror mode: one connection (a CClientSocket of its own) to a listener on
// 127.0.0.1 at the configured port, and one text line to it after each of the main calls:
//   "SPY,PDUConstruct\n", "SPY,PDUDestruct\n",
//   "SPY,<function>,%x,%x,<hex payload>\n" (hMod, hCLL or the new link handle),
//   "SPY,PDUGetObjectId,<hex payload>\n"
// Nothing is expected back. Without a connection nothing is written; a line of 10000 characters
// or more is dropped with a DEBUG trace line.
#include <cstdint>
#include <memory>
#include <string>

#include "pduapi/ClientSocket.h"
#include "pduapi/Trace.h"
#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

class CSpyClient {
public:
    CSpyClient(uint16_t port, Trace& trace);
    ~CSpyClient();

    // Connects and writes "SPY,PDUConstruct": PDU_STATUS_NOERROR, or PDU_ERR_MODULE_NOT_CONNECTED.
    T_PDU_ERROR construct();
    // Writes "SPY,PDUDestruct" and closes the connection.
    T_PDU_ERROR destruct();

    T_PDU_ERROR mirrorCreateComLogicalLink(UNUM32 hMod, const PDU_RSC_DATA* data, UNUM32 resourceId,
                                           const UNUM32* phCLL, const PDU_FLAG_DATA* flags);
    T_PDU_ERROR mirrorGetObjectId(T_PDU_OBJT type, const CHAR8* shortName, const UNUM32* id);
    T_PDU_ERROR mirrorGetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* const* item);
    T_PDU_ERROR mirrorSetComParam(UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item);
    T_PDU_ERROR mirrorGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* const* table);
    T_PDU_ERROR mirrorSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
    T_PDU_ERROR mirrorStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT type, UNUM32 size, const UNUM8* data,
                                        const PDU_COP_CTRL_DATA* control, const void* tag);
    T_PDU_ERROR mirrorResultItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM* const* item);

    static constexpr std::size_t MaxLine = 10000;

private:
    T_PDU_ERROR write(const std::string& line);
    T_PDU_ERROR mirrorParam(const char* function, UNUM32 hMod, UNUM32 hCLL, const PDU_PARAM_ITEM* item);
    bool ready() const { return connection_ && connected_; }

    uint16_t port_;
    Trace& trace_;
    std::unique_ptr<CClientSocket> connection_;
    bool connected_ = false;
};

}  // namespace zorvpdu
