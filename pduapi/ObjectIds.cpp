/*
 * Translates numeric identifiers to names and back, with a separate list for each kind of object.
 * fillBuiltIns splits the name runs of BuiltIns and passes each name to add; listKey picks the
 * list for add, nameOf and idOf alike, so an entry is looked up where it was stored. Within a list
 * the first entry for an identifier stays, so what is added before fillBuiltIns takes precedence
 * over the built-in name. The lock is taken per add or lookup, not for the whole fill, so a lookup
 * running beside fillBuiltIns may find only some of the entries.
 */
#include "pduapi/ObjectIds.h"

#include <cstring>
#include <string_view>

#include "outside/pdu/pdu_api.h"
#include "platform/text/Utf8.h"

namespace zorvpdu {

namespace {

// Runs of built-in entries: identifiers from `first` on, names separated by commas.
struct BuiltInRun {
    // Selects the list through listKey. The same identifier may appear under several keys: 1 is
    // used under 0x8021 and 0x8022 for different things.
    uint32_t key;
    // The identifier of the first name; each further name gets the next number.
    uint32_t first;
    // Split at commas only, with no trimming, so a blank beside a comma would become part of a
    // name.
    const char* names;
};

// The place of a name in its run fixes its identifier: the run at 2000 gives HI 2000, LOW 2001 and
// so on to SINGLE 2008. Inserting or removing a name renumbers those behind it, and a gap in the
// numbers needs a new run, as between 430 and 432. Runs under one key must not overlap, because
// add drops the later name for a number already taken. Adjacent literals are joined before
// splitting, so a name may begin on one line and end on the next.
constexpr BuiltInRun BuiltIns[] = {
    {0x8025, 2000, "HI,LOW,K,L,TX,RX,PLUS,MINUS,SINGLE"},
    {0x18021, 1, "HARLUND ZORV"},
    {0x18021, 13400, "MVCI_ISO_13400_DoIP_Entity"},
    {0x18021, 13410, "MVCI_ISO_13400_DoIP_Vehicle"},
    {0x18021, 13420, "MVCI_ISO_13400_DoIP_Group"},
    {0x18021, 13430, "MVCI_ISO_13400_DoIP_Collection"},
    {0x8026, 1, "14229_5_ON_DOIP_PIN_03_11_12_13"},
    {0x8026, 401,
     "ISO_11898_PINS_06_14,ISO_11898_PINS_03_11,SW_CAN_PIN_01,VCI_LOOPBACK_PINS_01_02,DUMMY,ISO_15765_3_ON_ISO_15765_2_"
     "PINS_06_14,ISO_14230_3_ON_ISO_15765_2_PINS_06_14,ISO_15765_3_ON_ISO_15765_2_PINS_03_11,ISO_14230_3_ON_ISO_15765_"
     "2_PINS_03_11,SAE_J1939_73_ON_SAE_J1939_21_PINS_06_14,ISO_15765_3_ON_ISO_15765_2_PINS_02_10"},
    {0x8026, 430, "ISO_14230_3_ON_ISO_14230_2_PIN_01"},
    {0x8026, 432, "ISO_14230_3_ON_ISO_14230_2_PIN_03"},
    {0x8026, 434, "ISO_14230_3_ON_ISO_14230_2_PIN_06"},
    {0x8026, 436,
     "ISO_14230_3_ON_ISO_14230_2_PIN_07,ISO_14230_3_ON_ISO_14230_2_PINS_07_15,ISO_14230_3_ON_ISO_14230_2_PIN_08"},
    {0x8026, 440, "ISO_14230_3_ON_ISO_14230_2_PIN_09"},
    {0x8026, 442, "ISO_14230_3_ON_ISO_14230_2_PIN_11"},
    {0x8026, 444, "ISO_14230_3_ON_ISO_14230_2_PIN_12"},
    {0x8026, 446, "ISO_14230_3_ON_ISO_14230_2_PIN_13"},
    {0x8026, 448, "ISO_14230_3_ON_ISO_14230_2_PIN_14"},
    {0x8026, 450, "ISO_14230_3_ON_ISO_14230_2_PIN_15"},
    {0x8026, 480,
     "ISO_OBD_ON_K_LINE_PINS_7_15,ISO_OBD_ON_ISO_15765_4_PINS_6_14,ISO_OBD_ON_SAE_J1939_73_PINS_6_14,ISO_OBD_ON_SAE_"
     "J1850_VPW_PIN_2,ISO_15031_5_ON_SAE_J1850_VPW_PIN_2"},
    {0x8026, 488,
     "ISO_14230_3_ON_ISO_15765_2_PINS_13_12,ISO_15765_3_ON_ISO_15765_2_PINS_13_12,ISO_15031_5_ON_ISO_9141_2_PINS_7_15,"
     "ISO_15031_5_ON_ISO_15765_4_PINS_6_14,ISO_15031_5_ON_ISO_14230_4_PINS_7_15,ISO_15031_5_ON_SAE_J1939_73_PINS_6_14,"
     "MSP_KW71_on_KW71_TP_PINS_07_15,MSP_JED677_on_JED677_TP_PINS_07_15,MSP_K_LINE_RAW_PINS_07_15,MSP_KW71_on_KW71_TP_"
     "PINS_07,MSP_JED677_on_JED677_TP_PINS_07,MSP_K_LINE_RAW_PINS_07,MSP_KW71_on_KW71_TP_PINS_03_09,MSP_JED677_on_"
     "JED677_TP_PINS_03_09,MSP_K_LINE_RAW_PINS_03_09,SAE_J2190_ON_ISO_9141_2_PINS_7_15,SAE_J2190_ON_ISO_15765_2_PINS_6_"
     "14,SAE_J2190_ON_ISO_14230_4_PINS_7_15,HONDA_H99_AND_H99B_ON_ISO_9141_2_PIN_7,HONDA_H99_AND_H99B_ON_ISO_9141_2_"
     "PIN_15,HONDA_H92_ON_H92_UART_PIN_1,HONDA_H92_ON_H92_UART_PIN_14,RSC_ID_HONDA_92HM_ON_UART_1,RSC_ID_HONDA_92HM_ON_"
     "UART_14"},
    {0x8026, 519, "SAE_J2190_ON_SAE_J1850_VPW_PIN_2"},
    {0x8026, 650,
     "SAE_J2190_ON_SAE_J1850_PWM_PINS_2_10,ISO_OBD_ON_SAE_J1850_PWM_PINS_2_10,ISO_15031_5_ON_SAE_J1850_PWM_PINS_2_10"},
    {0x8021, 1,
     "VCI_Raw_on_VCI_Raw,ISO_11898_RAW,ISO_15765_3_on_ISO_15765_2,ISO_14230_3_on_ISO_14230_2,ISO_OBD_on_K_Line,ISO_"
     "14230_3_on_ISO_15765_2,SAE_J1939_73_on_SAE_J1939_21,ISO_15031_5_on_ISO_15765_4,ISO_15031_5_on_SAE_J1939_73,ISO_"
     "15031_5_on_ISO_14230_4,ISO_15031_5_on_ISO_9141_2,ISO_OBD_on_ISO_15765_4,ISO_OBD_on_SAE_J1939_73,MSP_KW71_on_KW71_"
     "TP,MSP_JED677_on_JED677_TP,MSP_K_LINE_RAW_on_RAW_KLINE_TP,SAE_J2190_on_ISO_14230_2,SAE_J2190_on_ISO_15765_2,SAE_"
     "J2190_on_ISO_9141_2,HONDA_H92_on_H92_UART,HONDA_H99_and_H99B_on_ISO_9141_2,HONDA_92HM_on_KW_UART,SAE_J2190_on_"
     "SAE_J1850_VPW"},
    {0x8021, 50, "ISO_14229_5_on_ISO_13400_2"},
    {0x8021, 60,
     "ISO_OBD_on_SAE_J1850,ISO_15031_5_on_SAE_J1850_VPW,ISO_15031_5_on_SAE_J1850_PWM,SAE_J2190_on_SAE_J1850_PWM"},
    {0x8021, 101, "None_on_None"},
    {0x8022, 1,
     "None,Loopback,ISO_11898_2_DWCAN,ISO_11898_3_DWFTCAN,SAE_J2411_SWCAN,ISO_9141_2_UART,ISO_14230_1_UART,SAE_J2610_"
     "UART,SAE_J1708_UART,SAE_J1939_11_DWCAN,SAE_J1850_VPW,SAE_J1850_PWM,H92_UART,KW_UART,IEEE_802_3"},
    {0x8023, 1,
     "PDU_IOCTL_RESET,PDU_IOCTL_CLEAR_TX_QUEUE,PDU_IOCTL_SUSPEND_TX_QUEUE,PDU_IOCTL_RESUME_TX_QUEUE,PDU_IOCTL_CLEAR_RX_"
     "QUEUE,PDU_IOCTL_READ_VBATT,PDU_IOCTL_SET_PROG_VOLTAGE,PDU_IOCTL_READ_PROG_VOLTAGE,PDU_IOCTL_GENERIC,PDU_IOCTL_"
     "SET_BUFFER_SIZE,PDU_IOCTL_START_MSG_FILTER,PDU_IOCTL_STOP_MSG_FILTER,PDU_IOCTL_CLEAR_MSG_FILTER,PDU_IOCTL_SET_"
     "EVENT_QUEUE_PROPERTIES,PDU_IOCTL_GET_CABLE_ID,PDU_IOCTL_SEND_BREAK,PDU_IOCTL_READ_IGNITION_SENSE_STATE,PDU_IOCTL_"
     "CLEAR_TX_QUEUE_PENDING,PDU_IOCTL_SET_ETH_SWITCH_STATE,PDU_IOCTL_GET_ENTITY_STATUS,PDU_IOCTL_GET_DIAGNOSTIC_POWER_"
     "MODE,PDU_IOCTL_GET_ETH_PIN_OPTION,PDU_IOCTL_VEHICLE_ID_REQUEST"},
    {0x8024, 1,
     "CP_CanTransmissionTime,CP_ChangeSpeedCtrl,CP_ChangeSpeedMessage,CP_ChangeSpeedRate,CP_ChangeSpeedResCtrl,CP_"
     "ChangeSpeedTxDelay,CP_CyclicRespTimeout,CP_EnablePerformanceTest,CP_Loopback,CP_MessageIndicationRate,CP_"
     "ModifyTiming,CP_P2Max,CP_P2Min,CP_P2Star,CP_P3Func,CP_P3Min,CP_P3Phys,CP_RC21CompletionTimeout,CP_RC21Handling,"
     "CP_RC21RequestTime,CP_RC23CompletionTimeout,CP_RC23Handling,CP_RC23RequestTime,CP_RC78CompletionTimeout,CP_"
     "RC78Handling,CP_RCByteOffset,CP_RepeatReqCountApp,CP_SessionTimingOverride,CP_StartMsgIndEnable,CP_"
     "SuspendQueueOnError,CP_SwCan_HighVoltage,CP_TesterPresentAddrMode,CP_TesterPresentExpPosResp,CP_"
     "TesterPresentExpNegResp,CP_TesterPresentHandling,CP_TesterPresentMessage,CP_TesterPresentReqRsp,CP_"
     "TesterPresentSendType,CP_TesterPresentTime,CP_TransmitIndEnable,CP_P6Max,CP_P6Star,CP_TesterPresentImmed,CP_"
     "DoIPConnectionCloseDelay"},
    {0x8024, 10000, "CPM_MAN_P2Max_ID_block"},
    {0x8024, 10001, "CPM_MAN_ExtraRspKeyBytes"},
    {0x8024, 100,
     "CP_5BaudAddressFunc,CP_5BaudAddressPhys,CP_5BaudMode,CP_AccessTimingOverride,CP_Ar,CP_As,CP_BlockSize,CP_"
     "BlockSizeOverride,CP_Br,CP_Bs,CP_CanDataSizeOffset,CP_CanFillerByte,CP_CanFillerByteHandling,CP_"
     "CanFirstConsecutiveFrameValue,CP_CanFuncReqExtAddr,CP_CanFuncReqFormat,CP_CanFuncReqId,CP_CanMaxNumWaitFrames,CP_"
     "CanPhysReqExtAddr,CP_CanPhysReqFormat,CP_CanPhysReqId,CP_CanRespUSDTExtAddr,CP_CanRespUSDTFormat,CP_"
     "CanRespUSDTId,CP_CanRespUUDTExtAddr,CP_CanRespUUDTFormat,CP_CanRespUUDTId,CP_Cr,CP_Cs,CP_EcuRespSourceAddress,CP_"
     "EnableConcatenation,CP_ExtendedTiming,CP_FillerByte,CP_FillerByteHandling,CP_FillerByteLength,CP_"
     "FuncReqFormatPriorityType,CP_FuncReqTargetAddr,CP_FuncRespFormatPriorityType,CP_FuncRespTargetAddr,CP_"
     "HeaderFormatJ1850,CP_HeaderFormatKW,CP_InitializationSettings,CP_J1939AddrClaimTimeout,CP_"
     "J1939AddressNegotiationRule,CP_J1939DataPage,CP_J1939MaxPacketTx"},
    {0x8024, 150,
     "CP_J1939Name,CP_J1939PDUFormat,CP_J1939PDUSpecific,CP_J1939PreferredAddress,CP_J1939SourceAddress,CP_"
     "J1939SourceName,CP_J1939TargetAddress,CP_J1939TargetName,CP_MessagePriority,CP_MidReqId,CP_MidRespId,CP_P1Max,CP_"
     "P1Min,CP_P4Max,CP_P4Min,CP_PhysReqFormatPriorityType,CP_PhysReqTargetAddr,CP_PhysRespFormatPriorityType,CP_"
     "RepeatReqCountTrans,CP_RequestAddrMode,CP_SCITransmitMode,CP_SendRemoteFrame,CP_StMin,CP_StMinOverride,CP_T1Max,"
     "CP_T2Max,CP_T3Max,CP_T4Max,CP_T5Max,CP_TesterSourceAddress,CP_TIdle,CP_TInil,CP_TPConnectionManagement,CP_TWup,"
     "CP_W1Max,CP_W1Min,CP_W2Max,CP_W2Min,CP_W3Max,CP_W3Min,CP_W4Max,CP_W4Min,CP_DoIPDiagnosticAckTimeout,CP_"
     "DoIPLogicalEcuAddress,CP_DoIPLogicalFunctionalAddress,CP_DoIPLogicalGatewayAddress,CP_DoIPLogicalTesterAddress,"
     "CP_DoIPNumberOfRetries,CP_DoIPRetryPeriod,CP_DoIPRoutingActivationTimeout,CP_DoIPRoutingActivationType,CP_"
     "DoIPSecondaryLogicalECUResponseAddress,CP_NetworkTransmissionTime"},
    {0x8024, 100200, "CPM_MAN_ETXByteRx"},
    {0x8024, 100201, "CPM_MAN_ETXByteTx"},
    {0x8024, 101000, "CP_HeaderFormatDiagH"},
    {0x8024, 400,
     "CP_Baudrate,CP_BitSamplePoint,CP_CanBaudrateRecord,CP_K_L_LineInit,CP_K_LinePullup,CP_ListenOnly,CP_NetworkLine,"
     "CP_SamplesPerBit,CP_SyncJumpWidth,CP_TerminationType,CP_UartConfig"},
    {0x8024, 100400, "CPM_DWEK_CANCtrlrNotify"},
    {0x18022, 0x1000000,
     "PDU_XTRA_ERR_CAN_TX_WARNING,PDU_XTRA_ERR_CAN_RX_WARNING,PDU_XTRA_ERR_CAN_TX_ERROR,PDU_XTRA_ERR_CAN_RX_ERROR,PDU_"
     "XTRA_ERR_CAN_BUS_OFF,PDU_XTRA_ERR_CAN_RX_OVERRUN,PDU_XTRA_ERR_TP_TX,PDU_XTRA_ERR_TP_RX,PDU_XTRA_ERR_CAN_INVALID_"
     "FRAME"},
    {0x18022, 0x2000000,
     "PDU_XTRA_ERR_KWP2000_NO_SYNC_BYTE,PDU_XTRA_ERR_KWP2000_INVALID_SYNC_BYTE,PDU_XTRA_ERR_KWP2000_RX_KB1_TIMEOUT,PDU_"
     "XTRA_ERR_KWP2000_INVALID_KB1,PDU_XTRA_ERR_KWP2000_RX_KB2_TIMEOUT,PDU_XTRA_ERR_KWP2000_INVALID_KB2,PDU_XTRA_ERR_"
     "KWP2000_RX_INV_ADDR_TIMEOUT,PDU_XTRA_ERR_KWP2000_INVALID_PARAMETER,PDU_XTRA_ERR_KWP2000_MSG_LENGTH_ERROR,PDU_"
     "XTRA_ERR_KWP2000_INVALID_KEYBYTES,PDU_XTRA_ERR_KWP2000_INVALID_INV_ADDR,PDU_XTRA_ERR_KWP2000_CHECKSUM_ERROR,PDU_"
     "XTRA_ERR_UART_FRAME_ERR,PDU_XTRA_ERR_UART_PARITY_ERR,PDU_XTRA_ERR_UART_RX_OVERRUN,PDU_XTRA_ERR_UART_RX_BREAK,PDU_"
     "XTRA_ERR_UART_OVER_I,PDU_XTRA_ERR_UART_CD_COLLISION,PDU_XTRA_ERR_UART_BAD_ETX_RX,PDU_XTRA_ERR_UART_BAD_ETX_TX"},
    {0x18022, 0x3000000, "PDU_XTRA_ERR_UNEXP_RESPONSE"},
    {0x18022, 0x3000001, "PDU_XTRA_ERR_INVALID_LEN"},
};

}  // namespace

// Maps a key to the key of the list that holds its entries. The six keys from 0x8021 to 0x8026 and
// the two named constants have lists of their own; any other key shares the list of 0x8024. An
// unknown key is therefore not an error: its entries mix with those of 0x8024, and an identifier
// used there already keeps its first name.
uint32_t ObjectIdTables::listKey(uint32_t key) {
    if ((key >= 0x8021 && key <= 0x8026) || key == ModuleTypeKey || key == ExtraErrorKey) return key;
    return 0x8024;
}

void ObjectIdTables::add(uint32_t key, uint32_t id, const std::string& name) {
    // PDU_ID_UNDEF is what idOf returns when it finds nothing, so it must not be stored as the
    // identifier of an entry.
    if (id == PDU_ID_UNDEF) return;
    std::lock_guard held(lock_);
    // Creates the list on its first entry; the lookups use find instead, as they are const and
    // must not add lists.
    List& list = lists_[listKey(key)];
    // Only identifiers are checked for duplicates, so two of them may carry the same name. Lists
    // are plain sequences, searched from the front each time.
    for (const auto& entry : list)
        if (entry.first == id) return;
    // Keeps at most 99 bytes of the name. idOf compares with this stored form and does not cut its
    // argument, so a 120-byte ASCII name is found by its first 99 bytes and not by its full text.
    list.emplace_back(id, std::string(vorm::text::utf8Prefix(name, 99)));
}

// Returns a copy, which stays valid after the lock is released whatever is added later. An empty
// text means that the list or the identifier in it does not exist.
std::string ObjectIdTables::nameOf(uint32_t key, uint32_t id) const {
    // Answered without a list, since add never stores this identifier.
    if (id == PDU_ID_UNDEF) return "PDU_ID_UNDEF";
    std::lock_guard held(lock_);
    const auto list = lists_.find(listKey(key));
    if (list == lists_.end()) return {};
    for (const auto& entry : list->second)
        if (entry.first == id) return entry.second;
    return {};
}

uint32_t ObjectIdTables::idOf(uint32_t key, const char* name) const {
    // Null has to be tested before strcmp reads the text. The literal name mirrors what nameOf
    // gives for PDU_ID_UNDEF, so that value survives the way to a name and back.
    if (!name || std::strcmp(name, "PDU_ID_UNDEF") == 0) return PDU_ID_UNDEF;
    std::lock_guard held(lock_);
    const auto list = lists_.find(listKey(key));
    if (list == lists_.end()) return PDU_ID_UNDEF;
    // The comparison is exact, including case. When several identifiers share the name, the one
    // added first is returned.
    for (const auto& entry : list->second)
        if (entry.second == name) return entry.first;
    return PDU_ID_UNDEF;
}

// Calling this again changes nothing, as add skips the identifiers that are already listed.
void ObjectIdTables::fillBuiltIns() {
    for (const BuiltInRun& run : BuiltIns) {
        uint32_t id = run.first;
        std::string_view names = run.names;
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            // Without a comma, substr takes the whole rest, so the last name needs no case of its
            // own. In the run at 2000 the first pass adds "HI" as 2000 and leaves the rest
            // starting at "LOW" for 2001.
            add(run.key, id++, std::string(names.substr(0, comma)));
            // The test for npos ends the loop after the last name. Without it, npos + 1 would wrap
            // to 0, and the same name would be taken again and again under rising identifiers.
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        }
    }
}

}  // namespace zorvpdu
