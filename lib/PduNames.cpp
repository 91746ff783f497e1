/*
 * Translates D-PDU API numbers and ComParam indexes into their names, and a ComParam name back
 * into its index. The tables for the API constants are written out row by row, while the ComParam
 * table is generated from an array in which the position is the index. PduName does the search for
 * any of them and PduNameText wraps it for callers that want a string. ComParamIndexFromName goes
 * the other way and reads the array itself, so both directions rest on the same list.
 */
#include "lib/PduNames.h"

#include <array>

#include "outside/pdu/pdu_api.h"

// Makes the key and its text from one token, so they cannot drift apart: PDU_ROW(PDU_PC_COM)
// becomes { PDU_PC_COM, "PDU_PC_COM" }. The # operator takes the spelling as written, so the text
// is the constant's name and not its number.
#define PDU_ROW(name) \
    { name, #name }

// Each kind of constant has a table of its own, because a number says nothing about its kind. The
// caller must pick the table that fits the value; a wrong one gives no name or a misleading one.
const PduNameTable PDUParamClassNames{PDU_ROW(PDU_PC_TIMING),        PDU_ROW(PDU_PC_INIT),    PDU_ROW(PDU_PC_COM),
                                      PDU_ROW(PDU_PC_ERRHDL),        PDU_ROW(PDU_PC_BUSTYPE), PDU_ROW(PDU_PC_UNIQUE_ID),
                                      PDU_ROW(PDU_PC_TESTER_PRESENT)};

// A type added to the API header needs a row here as well. Without it PduName answers null and
// PduNameText an empty text for that type.
const PduNameTable PDUComPrimitiveTypeNames{PDU_ROW(PDU_COPT_STARTCOMM),   PDU_ROW(PDU_COPT_STOPCOMM),
                                            PDU_ROW(PDU_COPT_UPDATEPARAM), PDU_ROW(PDU_COPT_SENDRECV),
                                            PDU_ROW(PDU_COPT_DELAY),       PDU_ROW(PDU_COPT_RESTORE_PARAM)};

// Separate from PDUStatusNames although the names there also begin with PDU_ERR_: codes with the
// EVT prefix are looked up here, the results that API functions return are looked up there.
const PduNameTable PDUErrorEventNames{PDU_ROW(PDU_ERR_EVT_NOERROR),
                                      PDU_ROW(PDU_ERR_EVT_FRAME_STRUCT),
                                      PDU_ROW(PDU_ERR_EVT_TX_ERROR),
                                      PDU_ROW(PDU_ERR_EVT_TESTER_PRESENT_ERROR),
                                      PDU_ROW(PDU_ERR_EVT_RX_TIMEOUT),
                                      PDU_ROW(PDU_ERR_EVT_RX_ERROR),
                                      PDU_ROW(PDU_ERR_EVT_PROT_ERR),
                                      PDU_ROW(PDU_ERR_EVT_LOST_COMM_TO_VCI),
                                      PDU_ROW(PDU_ERR_EVT_VCI_HARDWARE_FAULT),
                                      PDU_ROW(PDU_ERR_EVT_INIT_ERROR),
                                      PDU_ROW(PDU_ERR_EVT_RSC_LOCKED)};

// Success has a row too, so a lookup of PDU_STATUS_NOERROR gives its name, and an empty text means
// an unlisted code, not success. The reserved code is listed for the same reason: it shows up by
// name.
const PduNameTable PDUStatusNames{PDU_ROW(PDU_STATUS_NOERROR),
                                  PDU_ROW(PDU_ERR_FCT_FAILED),
                                  PDU_ROW(PDU_ERR_RESERVED_1),
                                  PDU_ROW(PDU_ERR_COMM_PC_TO_VCI_FAILED),
                                  PDU_ROW(PDU_ERR_PDUAPI_NOT_CONSTRUCTED),
                                  PDU_ROW(PDU_ERR_SHARING_VIOLATION),
                                  PDU_ROW(PDU_ERR_RESOURCE_BUSY),
                                  PDU_ROW(PDU_ERR_RESOURCE_TABLE_CHANGED),
                                  PDU_ROW(PDU_ERR_RESOURCE_ERROR),
                                  PDU_ROW(PDU_ERR_CLL_NOT_CONNECTED),
                                  PDU_ROW(PDU_ERR_CLL_NOT_STARTED),
                                  PDU_ROW(PDU_ERR_INVALID_PARAMETERS),
                                  PDU_ROW(PDU_ERR_INVALID_HANDLE),
                                  PDU_ROW(PDU_ERR_VALUE_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_ID_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_COMPARAM_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_COMPARAM_LOCKED),
                                  PDU_ROW(PDU_ERR_TX_QUEUE_FULL),
                                  PDU_ROW(PDU_ERR_EVENT_QUEUE_EMPTY),
                                  PDU_ROW(PDU_ERR_VOLTAGE_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_MUX_RSC_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_CABLE_UNKNOWN),
                                  PDU_ROW(PDU_ERR_NO_CABLE_DETECTED),
                                  PDU_ROW(PDU_ERR_CLL_CONNECTED),
                                  PDU_ROW(PDU_ERR_TEMPPARAM_NOT_ALLOWED),
                                  PDU_ROW(PDU_ERR_RSC_LOCKED),
                                  PDU_ROW(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL),
                                  PDU_ROW(PDU_ERR_RSC_NOT_LOCKED),
                                  PDU_ROW(PDU_ERR_MODULE_NOT_CONNECTED),
                                  PDU_ROW(PDU_ERR_API_SW_OUT_OF_DATE),
                                  PDU_ROW(PDU_ERR_MODULE_FW_OUT_OF_DATE),
                                  PDU_ROW(PDU_ERR_PIN_NOT_CONNECTED),
                                  PDU_ROW(PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED),
                                  PDU_ROW(PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_INVALID_SOURCE_ADDRESS),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_NO_DATA_SOCKET_AVAILABLE),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_CHANGED),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_IN_USE),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_CONFIRMATION_REJECTED),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_TYPE_UNSUPPORTED),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_CODE_UNKNOWN),
                                  PDU_ROW(PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_TIMEOUT)};

const PduNameTable PDUEventNames{PDU_ROW(PDU_EVT_DATA_AVAILABLE), PDU_ROW(PDU_EVT_DATA_LOST)};

// A lookup compares the whole number and does not split it into bits, so a value made by combining
// two of these constants would not be found as a pair of names.
const PduNameTable PDUFilterNames{PDU_ROW(PDU_FLT_PASS), PDU_ROW(PDU_FLT_BLOCK), PDU_ROW(PDU_FLT_PASS_UUDT),
                                  PDU_ROW(PDU_FLT_BLOCK_UUDT)};

const PduNameTable PDUInfoNames{PDU_ROW(PDU_INFO_MODULE_LIST_CHG), PDU_ROW(PDU_INFO_RSC_LOCK_CHG),
                                PDU_ROW(PDU_INFO_PHYS_COMPARAM_CHG)};

// Covers items passed in to IO calls as well as items the API hands out. The order of the rows has
// no effect on lookups, so the IO types at the end are found like those at the top.
const PduNameTable PDUItemTypeNames{PDU_ROW(PDU_IT_IO_UNUM32),
                                    PDU_ROW(PDU_IT_IO_PROG_VOLTAGE),
                                    PDU_ROW(PDU_IT_IO_BYTEARRAY),
                                    PDU_ROW(PDU_IT_IO_FILTER),
                                    PDU_ROW(PDU_IT_IO_EVENT_QUEUE_PROPERTY),
                                    PDU_ROW(PDU_IT_RSC_STATUS),
                                    PDU_ROW(PDU_IT_PARAM),
                                    PDU_ROW(PDU_IT_RESULT),
                                    PDU_ROW(PDU_IT_STATUS),
                                    PDU_ROW(PDU_IT_ERROR),
                                    PDU_ROW(PDU_IT_INFO),
                                    PDU_ROW(PDU_IT_RSC_ID),
                                    PDU_ROW(PDU_IT_RSC_CONFLICT),
                                    PDU_ROW(PDU_IT_MODULE_ID),
                                    PDU_ROW(PDU_IT_UNIQUE_RESP_ID_TABLE),
                                    PDU_ROW(PDU_IT_IO_VEHICLE_ID_REQUEST),
                                    PDU_ROW(PDU_IT_IO_ETH_SWITCH_STATE),
                                    PDU_ROW(PDU_IT_IO_ENTITY_ADDRESS),
                                    PDU_ROW(PDU_IT_IO_ENTITY_STATUS)};

// Five of the six kinds have the same spelling after the prefix as the tags ParseMDF reads, and so
// does the sixth, RESOURCE; the error codes and module types of that file have no object type
// here.
const PduNameTable PDUObjectTypeNames{PDU_ROW(PDU_OBJT_PROTOCOL), PDU_ROW(PDU_OBJT_BUSTYPE),
                                      PDU_ROW(PDU_OBJT_IO_CTRL),  PDU_ROW(PDU_OBJT_COMPARAM),
                                      PDU_ROW(PDU_OBJT_PINTYPE),  PDU_ROW(PDU_OBJT_RESOURCE)};

// Joins three groups in one table: the states of ComPrimitives (COPST), of logical links (CLLST)
// and of modules (MODST). This works only while no number occurs in two groups, since a key holds
// one name.
const PduNameTable PDUStateNames{
    PDU_ROW(PDU_COPST_IDLE),      PDU_ROW(PDU_COPST_EXECUTING),    PDU_ROW(PDU_COPST_FINISHED),
    PDU_ROW(PDU_COPST_CANCELLED), PDU_ROW(PDU_COPST_WAITING),      PDU_ROW(PDU_CLLST_OFFLINE),
    PDU_ROW(PDU_CLLST_ONLINE),    PDU_ROW(PDU_CLLST_COMM_STARTED), PDU_ROW(PDU_MODST_READY),
    PDU_ROW(PDU_MODST_NOT_READY), PDU_ROW(PDU_MODST_NOT_AVAIL),    PDU_ROW(PDU_MODST_AVAIL)};

// The first six are plain numbers; the last three are records with their own element array, which
// is why FreeParamData frees a value by this type.
const PduNameTable PDUParamTypeNames{PDU_ROW(PDU_PT_UNUM8),     PDU_ROW(PDU_PT_SNUM8),       PDU_ROW(PDU_PT_UNUM16),
                                     PDU_ROW(PDU_PT_SNUM16),    PDU_ROW(PDU_PT_UNUM32),      PDU_ROW(PDU_PT_SNUM32),
                                     PDU_ROW(PDU_PT_BYTEFIELD), PDU_ROW(PDU_PT_STRUCTFIELD), PDU_ROW(PDU_PT_LONGFIELD)};

#undef PDU_ROW

namespace {

// Row i is the name of ComParam index i.
constexpr std::array<const char*, 173> ComParamNames{
    "CP_Baudrate",
    "CP_ListenOnly",
    "CP_TerminationType",
    "CP_BitSamplePoint",
    "CP_SamplesPerBit",
    "CP_SyncJumpWidth",
    "CP_CanBaudrateRecord",
    "CP_NetworkLine",
    "CP_UartConfig",
    "CP_K_L_LineInit",
    "CP_K_LinePullup",
    "CPM_DWEK_CANCtrlrNotify",
    "CP_RequestAddrMode",
    "CP_BlockSize",
    "CP_BlockSizeOverride",
    "CP_RepeatReqCountTrans",
    "CP_CanFillerByte",
    "CP_CanFillerByteHandling",
    "CP_CanPhysReqExtAddr",
    "CP_CanPhysReqFormat",
    "CP_CanPhysReqId",
    "CP_CanRespUUDTExtAddr",
    "CP_CanRespUUDTFormat",
    "CP_CanRespUUDTId",
    "CP_SendRemoteFrame",
    "CP_Ar",
    "CP_As",
    "CP_Bs",
    "CP_CanDataSizeOffset",
    "CP_CanFirstConsecutiveFrameValue",
    "CP_CanFuncReqExtAddr",
    "CP_CanFuncReqFormat",
    "CP_CanFuncReqId",
    "CP_CanMaxNumWaitFrames",
    "CP_Cr",
    "CP_StMin",
    "CP_CanRespUSDTExtAddr",
    "CP_CanRespUSDTFormat",
    "CP_CanRespUSDTId",
    "CP_Cs",
    "CP_StMinOverride",
    "CP_HeaderFormatJ1850",
    "CP_Br",
    "CP_J1939AddrClaimTimeout",
    "CP_J1939AddressNegotiationRule",
    "CP_J1939DataPage",
    "CP_J1939MaxPacketTx",
    "CP_J1939Name",
    "CP_J1939PDUFormat",
    "CP_J1939PDUSpecific",
    "CP_J1939PreferredAddress",
    "CP_J1939SourceAddress",
    "CP_J1939SourceName",
    "CP_J1939TargetAddress",
    "CP_J1939TargetName",
    "CP_MessagePriority",
    "CP_T1Max",
    "CP_T2Max",
    "CP_T3Max",
    "CP_T4Max",
    "CP_T5Max",
    "CP_5BaudAddressInverted",
    "CP_5BaudAddressFunc",
    "CP_5BaudAddressPhys",
    "CP_5BaudMode",
    "CP_5BaudCommBaudrateOverride",
    "CP_5BaudInitBaudrate",
    "CP_AccessTimingOverride",
    "CP_InitializationSettings",
    "CP_P1Min",
    "CP_P4Max",
    "CP_TIdle",
    "CP_TInil",
    "CP_TWup",
    "CP_W1Max",
    "CP_W1Min",
    "CP_W2Max",
    "CP_W2Min",
    "CP_W3Max",
    "CP_W3Min",
    "CP_W4Max",
    "CP_W4Min",
    "CP_FillerByte",
    "CP_FillerByteHandling",
    "CP_FillerByteLength",
    "CP_DisableTransportChecksumCheck",
    "CP_EnableConcatenation",
    "CP_FuncReqFormatPriorityType",
    "CP_FuncReqTargetAddr",
    "CP_FuncRespFormatPriorityType",
    "CP_FuncRespTargetAddr",
    "CP_HeaderFormatKW",
    "CP_ISOKeyByteCount",
    "CP_P1Max",
    "CP_P4Min",
    "CP_PhysReqFormatPriorityType",
    "CP_PhysReqTargetAddr",
    "CP_PhysRespFormatPriorityType",
    "CP_EcuRespSourceAddress",
    "CP_TesterSourceAddress",
    "CP_ExtendedTiming",
    "CP_MidReqId",
    "CP_MidRespId",
    "CP_TPConnectionManagement",
    "CP_SCITransmitMode",
    "CP_DoIPLogicalGatewayAddress",
    "CP_DoIPLogicalTesterAddress",
    "CP_DoIPLogicalEcuAddress",
    "CP_DoIPSecondaryLogicalECUResponseAddress",
    "CP_DoIPLogicalFunctionalAddress",
    "CP_DoIPNumberOfRetries",
    "CP_DoIPDiagnosticAckTimeout",
    "CP_DoIPRetryPeriod",
    "CP_DoIPRoutingActivationType",
    "CP_DoIPRoutingActivationTimeout",
    "CPM_MAN_ETXByteRx",
    "CPM_MAN_ETXByteTx",
    "CP_LogicalAddressGateway",
    "CP_LogicalSourceAddress",
    "CP_LogicalTargetAddress",
    "CP_LogicalFunctionalAddress",
    "CP_MS_DoIPNumberOfRetries",
    "CP_MS_DoIPRetryPeriod",
    "CP_Loopback",
    "CP_MessageIndicationRate",
    "CP_P3Func",
    "CP_P3Phys",
    "CP_StartMsgIndEnable",
    "CP_TesterPresentAddrMode",
    "CP_TesterPresentExpPosResp",
    "CP_TesterPresentExpNegResp",
    "CP_TesterPresentHandling",
    "CP_TesterPresentMessage",
    "CP_TesterPresentReqRsp",
    "CP_TesterPresentSendType",
    "CP_TesterPresentTime",
    "CP_SwCan_HighVoltage",
    "CP_CyclicRespTimeout",
    "CP_P2Max",
    "CP_P2Star",
    "CP_P3Min",
    "CP_RC21CompletionTimeout",
    "CP_RC21Handling",
    "CP_RC21RequestTime",
    "CP_RC23CompletionTimeout",
    "CP_RC23Handling",
    "CP_RC23RequestTime",
    "CP_RC78CompletionTimeout",
    "CP_RC78Handling",
    "CP_RCByteOffset",
    "CP_SuspendQueueOnError",
    "CP_ModifyTiming",
    "CP_CanTransmissionTime",
    "CP_ChangeSpeedCtrl",
    "CP_ChangeSpeedMessage",
    "CP_ChangeSpeedRate",
    "CP_ChangeSpeedResCtrl",
    "CP_ChangeSpeedTxDelay",
    "CP_EnablePerformanceTest",
    "CP_P2Min",
    "CP_RepeatReqCountApp",
    "CP_SessionTimingOverride",
    "CP_TransmitIndEnable",
    "CP_NetworkTransmissionTime",
    "CP_P6Max",
    "CP_P6Star",
    "CP_DoIPConnectionCloseDelay",
    "CPM_MAN_P2Max_ID_block",
    "CPM_MAN_ExtraRspKeyBytes",
    "CPM_HONDA_MsgFmt",
    "CPM_HONDA_ChangeFmtCtrl",
    "CPM_HONDA_ChangeToHMsg",
    "CP_IPTransmissionTime",
};

// Turns positions into keys 0 to 172. The parameter type fixes the row count, so adding a name
// means changing 173 here and at the array. A count larger than the number of rows would leave
// null pointers at the end, which ComParamIndexFromName must not meet in its comparison.
PduNameTable indexed(const std::array<const char*, 173>& names) {
    PduNameTable table;
    // Row 0 gives the pair 0 and "CP_Baudrate", row 7 the pair 7 and "CP_NetworkLine". Inserting a
    // name in the middle would shift the index of every later one, so new names belong at the end.
    for (uint32_t i = 0; i < names.size(); ++i) table.emplace(i, names[i]);
    return table;
}

}  // namespace

// Filled during start-up from an array that is a compile-time constant and therefore ready by
// then. Static initialisers in other source files should not count on this map being filled
// already.
const PduNameTable ComParamNameMap = indexed(ComParamNames);

// Returns null for a value without a row, so the result must be checked before it is printed or
// made into a string. For the tables of this file the pointer refers to a string literal, which
// lives as long as the program and must not be freed.
const char* PduName(const PduNameTable& table, uint32_t value) {
    // Uses find because the table is const and a lookup must not add a row for an unknown value.
    const auto it = table.find(value);
    return it == table.end() ? nullptr : it->second;
}

std::string PduNameText(const PduNameTable& table, uint32_t value) {
    const char* name = PduName(table, value);
    // Building a std::string from a null pointer is undefined, so an unknown value becomes an
    // empty text. No row here has an empty name, so for these tables empty still means unknown.
    return name ? name : "";
}

// The name must match exactly, including case and prefix: "CP_ListenOnly" gives 1, while
// "ListenOnly" or "cp_listenonly" gives PDU_ID_UNDEF.
uint32_t ComParamIndexFromName(const std::string& shortName) {
    // A linear search of at most 173 comparisons that stops at the first match. It reads the
    // constant array and not ComParamNameMap, so it also works before that map has been filled.
    for (uint32_t i = 0; i < ComParamNames.size(); ++i)
        if (shortName == ComParamNames[i]) return i;
    // Also the answer for an empty name. Callers must test for it before using the result as an
    // index, as valid ones run from 0 to 172.
    return PDU_ID_UNDEF;
}
