/*
 * Turns numeric codes into names and set bits into text. Sparse codes go through lookUp, which
 * scans pairs of value and name; consecutive codes go through inRun, which uses the distance from
 * the first value as an index and gives null outside the run, so that the caller can try another
 * run or return its text for unknown values. Flag bytes go through flagNames with a table of bit
 * positions. The char pointers returned are string literals: they stay valid and must not be
 * freed.
 */
#include "pduapi/NameTables.h"

#include <initializer_list>

namespace zorvpdu {

namespace {

struct Named {
    uint32_t value;
    const char* name;
};

// Scans in table order and returns the first match. The table lives only for the call, but the
// literals its entries point to outlive it.
const char* lookUp(std::initializer_list<Named> table, uint32_t value, const char* missing = "Undefined Code") {
    for (const Named& entry : table)
        if (entry.value == value) return entry.name;
    return missing;
}

// Names of consecutive values from first on.
const char* inRun(std::initializer_list<const char*> names, uint32_t first, uint32_t value) {
    // The lower bound is tested first because the unsigned subtraction would wrap for a smaller
    // value. With six names from 0x8021 on, 0x8026 has distance 5 and gets the last name, while
    // 0x8027 has distance 6 and gives null.
    if (value < first || value - first >= names.size()) return nullptr;
    return names.begin()[value - first];
}

// The position of one flag: byte is the index into pFlagData, and bit counts from the least
// significant bit, 0, to 7.
struct FlagBit {
    std::size_t byte;
    unsigned bit;
    const char* name;
};

std::string flagNames(const PDU_FLAG_DATA& flags, std::initializer_list<FlagBit> bits) {
    std::string text;
    // Without flag bytes there is nothing to name, and the text is empty.
    if (!flags.pFlagData) return text;
    // The length is tested before the byte is read, so an array shorter than the table expects
    // simply leaves out the names of its missing bytes. One byte 0x40 with the table of
    // txFlagNames gives " SUPPRESS_POS_RESP", and the entries for bytes 2 and 3 are skipped.
    for (const FlagBit& flag : bits)
        if (flag.byte < flags.NumFlagBytes && (flags.pFlagData[flag.byte] >> flag.bit) & 1)
            text += std::string(" ") + flag.name;
    return text;
}

}  // namespace

// The codes come in groups with gaps between them, so they are listed as pairs: 0x01 has a name,
// 0x02 does not. This is the one table that passes its own text for unknown values.
const char* statusName(uint32_t status) {
    return lookUp({{0x00, "PDU_STATUS_NOERROR"},
                   {0x01, "PDU_ERR_FCT_FAILED"},
                   {0x10, "PDU_ERR_RESERVED_1"},
                   {0x11, "PDU_ERR_COMM_PC_TO_VCI_FAILED"},
                   {0x20, "PDU_ERR_PDUAPI_NOT_CONSTRUCTED"},
                   {0x21, "PDU_ERR_SHARING_VIOLATION"},
                   {0x30, "PDU_ERR_RESOURCE_BUSY"},
                   {0x31, "PDU_ERR_RESOURCE_TABLE_CHANGED"},
                   {0x32, "PDU_ERR_RESOURCE_ERROR"},
                   {0x40, "PDU_ERR_CLL_NOT_CONNECTED"},
                   {0x41, "PDU_ERR_CLL_NOT_STARTED"},
                   {0x50, "PDU_ERR_INVALID_PARAMETERS"},
                   {0x60, "PDU_ERR_INVALID_HANDLE"},
                   {0x61, "PDU_ERR_VALUE_NOT_SUPPORTED"},
                   {0x62, "PDU_ERR_ID_NOT_SUPPORTED"},
                   {0x63, "PDU_ERR_COMPARAM_NOT_SUPPORTED"},
                   {0x64, "PDU_ERR_COMPARAM_LOCKED"},
                   {0x70, "PDU_ERR_TX_QUEUE_FULL"},
                   {0x71, "PDU_ERR_EVENT_QUEUE_EMPTY"},
                   {0x80, "PDU_ERR_VOLTAGE_NOT_SUPPORTED"},
                   {0x81, "PDU_ERR_MUX_RSC_NOT_SUPPORTED"},
                   {0x82, "PDU_ERR_CABLE_UNKNOWN"},
                   {0x83, "PDU_ERR_NO_CABLE_DETECTED"},
                   {0x84, "PDU_ERR_CLL_CONNECTED"},
                   {0x90, "PDU_ERR_TEMPPARAM_NOT_ALLOWED"},
                   {0xA0, "PDU_ERR_RSC_LOCKED"},
                   {0xA1, "PDU_ERR_RSC_LOCKED_BY_OTHER_CLL"},
                   {0xA2, "PDU_ERR_RSC_NOT_LOCKED"},
                   {0xA3, "PDU_ERR_MODULE_NOT_CONNECTED"},
                   {0xA4, "PDU_ERR_API_SW_OUT_OF_DATE"},
                   {0xA5, "PDU_ERR_MODULE_FW_OUT_OF_DATE"},
                   {0xA6, "PDU_ERR_PIN_NOT_CONNECTED"},
                   {0xB0, "PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED"},
                   {0xB1, "PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED"},
                   {0xB2, "PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED"},
                   {0xB3, "PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS"},
                   {0xB4, "PDU_ERR_DOIP_ROUTING_ACTIVATION_INVALID_SOURCE_ADDRESS"},
                   {0xB5, "PDU_ERR_DOIP_ROUTING_ACTIVATION_NO_DATA_SOCKET_AVAILABLE"},
                   {0xB6, "PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_CHANGED"},
                   {0xB7, "PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_IN_USE"},
                   {0xB8, "PDU_ERR_DOIP_ROUTING_ACTIVATION_CONFIRMATION_REJECTED"},
                   {0xB9, "PDU_ERR_DOIP_ROUTING_ACTIVATION_TYPE_UNSUPPORTED"},
                   {0xBA, "PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_CODE_UNKNOWN"},
                   {0xBB, "PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_TIMEOUT"},
                   {0xBC, "PDU_ERR_DOIP_RESPONSE_TIMEOUT"}},
                  status, "Undefined Error Code");
}

const char* objectTypeName(uint32_t type) {
    // The position in the list fixes the value, so a name put in the middle would shift those
    // after it. PDU_OBJT_RESOURCE, the sixth, stands for 0x8026.
    const char* name = inRun({"PDU_OBJT_PROTOCOL", "PDU_OBJT_BUSTYPE", "PDU_OBJT_IO_CTRL", "PDU_OBJT_COMPARAM",
                              "PDU_OBJT_PINTYPE", "PDU_OBJT_RESOURCE"},
                             0x8021, type);
    return name ? name : "Undefined Code";
}

// Covers input, output and event items alike; a number between the groups, such as 0x1005, gives
// the text for unknown values.
const char* itemTypeName(uint32_t type) {
    return lookUp({{0x1000, "PDU_IT_IO_UNUM32"},
                   {0x1001, "PDU_IT_IO_PROG_VOLTAGE"},
                   {0x1002, "PDU_IT_IO_BYTEARRAY"},
                   {0x1003, "PDU_IT_IO_FILTER"},
                   {0x1004, "PDU_IT_IO_EVENT_QUEUE_PROPERTY"},
                   {0x1100, "PDU_IT_RSC_STATUS"},
                   {0x1200, "PDU_IT_PARAM"},
                   {0x1300, "PDU_IT_RESULT"},
                   {0x1301, "PDU_IT_STATUS"},
                   {0x1302, "PDU_IT_ERROR"},
                   {0x1303, "PDU_IT_INFO"},
                   {0x1500, "PDU_IT_RSC_CONFLICT"},
                   {0x1600, "PDU_IT_MODULE_ID"},
                   {0x1700, "PDU_IT_UNIQUE_RESP_ID_TABLE"},
                   {0x1800, "PDU_IT_IO_VEHICLE_ID_REQUEST"},
                   {0x1801, "PDU_IT_IO_ETH_SWITCH_STATE"},
                   {0x1802, "PDU_IT_IO_ENTITY_ADDRESS"},
                   {0x1803, "PDU_IT_IO_ENTITY_STATUS"}},
                  type);
}

const char* paramTypeName(uint32_t type) {
    // Nine names cover 0x101 to 0x109; 0x107 has distance 6 and gives PDU_PT_BYTEFIELD.
    const char* name = inRun({"PDU_PT_UNUM8", "PDU_PT_SNUM8", "PDU_PT_UNUM16", "PDU_PT_SNUM16", "PDU_PT_UNUM32",
                              "PDU_PT_SNUM32", "PDU_PT_BYTEFIELD", "PDU_PT_STRUCTFIELD", "PDU_PT_LONGFIELD"},
                             0x101, type);
    return name ? name : "Undefined Code";
}

const char* paramClassName(uint32_t paramClass) {
    // The run starts at 1, so 0 counts as unknown and 7 is the last class with a name.
    const char* name = inRun({"PDU_PC_TIMING", "PDU_PC_INIT", "PDU_PC_COM", "PDU_PC_ERRHDL", "PDU_PC_BUSTYPE",
                              "PDU_PC_UNIQUE_ID", "PDU_PC_TESTER_PRESENT"},
                             1, paramClass);
    return name ? name : "Undefined Code";
}

// Names states of three kinds of object from one number. This works because the runs do not
// overlap: 0x8010 to 0x8014, 0x8050 to 0x8052 and 0x8060 to 0x8063. For 0x8051 the first run gives
// null, being 0x41 away with five names, and the second gives PDU_CLLST_ONLINE. A state added to
// one run must not reach into the next.
const char* stateName(uint32_t state) {
    if (const char* name = inRun(
            {"PDU_COPST_IDLE", "PDU_COPST_EXECUTING", "PDU_COPST_FINISHED", "PDU_COPST_CANCELLED", "PDU_COPST_WAITING"},
            0x8010, state))
        return name;
    if (const char* name = inRun({"PDU_CLLST_OFFLINE", "PDU_CLLST_ONLINE", "PDU_CLLST_COMM_STARTED"}, 0x8050, state))
        return name;
    if (const char* name =
            inRun({"PDU_MODST_READY", "PDU_MODST_NOT_READY", "PDU_MODST_NOT_AVAIL", "PDU_MODST_AVAIL"}, 0x8060, state))
        return name;
    return "Undefined Code";
}

const char* infoCodeName(uint32_t code) {
    // Three names cover 0x8070 to 0x8072, right after the range stateName uses for modules.
    const char* name =
        inRun({"PDU_INFO_MODULE_LIST_CHG", "PDU_INFO_RSC_LOCK_CHG", "PDU_INFO_PHYS_COMPARAM_CHG"}, 0x8070, code);
    return name ? name : "Undefined Code";
}

const char* errorEventName(uint32_t code) {
    // Zero lies outside the run that starts at 0x100, so it is answered before the run is tried.
    // Within the run, 0x103 gives PDU_ERR_EVT_RX_TIMEOUT.
    if (code == 0) return "PDU_ERR_EVT_NOERROR";
    const char* name =
        inRun({"PDU_ERR_EVT_FRAME_STRUCT", "PDU_ERR_EVT_TX_ERROR", "PDU_ERR_EVT_TESTER_PRESENT_ERROR",
               "PDU_ERR_EVT_RX_TIMEOUT", "PDU_ERR_EVT_RX_ERROR", "PDU_ERR_EVT_PROT_ERR", "PDU_ERR_EVT_LOST_COMM_TO_VCI",
               "PDU_ERR_EVT_VCI_HARDWARE_FAULT", "PDU_ERR_EVT_INIT_ERROR"},
              0x100, code);
    return name ? name : "Undefined Code";
}

const char* eventName(uint32_t event) {
    // The values are compared whole, not as bits: 0x803 does not name both events but counts as
    // unknown.
    return lookUp({{0x801, "PDU_EVT_DATA_AVAILABLE"}, {0x802, "PDU_EVT_DATA_LOST"}}, event);
}

const char* copTypeName(uint32_t type) {
    // Six names cover 0x8001 to 0x8006; 0x8004, at distance 3, gives PDU_COPT_SENDRECV.
    const char* name = inRun({"PDU_COPT_STARTCOMM", "PDU_COPT_STOPCOMM", "PDU_COPT_UPDATEPARAM", "PDU_COPT_SENDRECV",
                              "PDU_COPT_DELAY", "PDU_COPT_RESTORE_PARAM"},
                             0x8001, type);
    return name ? name : "Undefined Code";
}

// The UUDT variants lie 0x10 above the plain filter types, which leaves a gap and rules out a
// single run.
const char* filterTypeName(uint32_t type) {
    return lookUp(
        {{1, "PDU_FLT_PASS"}, {2, "PDU_FLT_BLOCK"}, {0x11, "PDU_FLT_PASS_UUDT"}, {0x12, "PDU_FLT_BLOCK_UUDT"}}, type);
}

const char* queueModeName(uint32_t mode) {
    // Zero is a mode of its own here, not a sign that the value is missing.
    return lookUp({{0, "PDU_QUE_UNLIMITED"}, {1, "PDU_QUE_LIMITED"}, {2, "PDU_QUE_CIRCULAR"}}, mode);
}

const char* preselectionModeName(uint32_t mode) {
    return lookUp({{0, "no preselection"}, {1, "VIN"}, {2, "EID"}}, mode);
}

const char* combinationModeName(uint32_t mode) {
    return lookUp({{0, "no combination"},
                   {1, "combine DoIP entities with common VIN"},
                   {2, "combine DoIP entities with common GroupID"}},
                  mode);
}

const char* entityTypeName(uint32_t type) { return lookUp({{0, "gateway"}, {1, "node"}}, type); }

// Both flags sit at the top of byte 0: 0x80 gives " RawMode", 0xC0 gives " RawMode ChecksumMode".
std::string createFlagNames(const PDU_FLAG_DATA& flags) {
    return flagNames(flags, {{0, 7, "RawMode"}, {0, 6, "ChecksumMode"}});
}

// Bytes 00 00 01 10 (hexadecimal) give " CAN_29BIT_ID ISO15765_FRAME_PAD". Names follow the
// table's order, not the numeric order of the bits, and a set bit without an entry is left out.
std::string txFlagNames(const PDU_FLAG_DATA& flags) {
    return flagNames(flags, {{0, 6, "SUPPRESS_POS_RESP"},
                             {0, 5, "ENABLE_EXTRA_INFO"},
                             {2, 1, "WAIT_P3_MIN_ONLY"},
                             {2, 0, "CAN_29BIT_ID"},
                             {3, 7, "ISO15765_ADDR_TYPE"},
                             {3, 4, "ISO15765_FRAME_PAD"}});
}

// Needs a table apart from the transmit flags because a position can mean something else here:
// byte 3, bit 4 is a padding error on receipt but a request to pad on sending.
std::string rxFlagNames(const PDU_FLAG_DATA& flags) {
    return flagNames(flags, {{0, 7, "REMOTE_FRAME"},
                             {1, 2, "SPD_CHG_EVENT"},
                             {1, 1, "ECU_TIMING_CHANGE"},
                             {1, 0, "SW_CAN_HV_RX"},
                             {2, 0, "CAN_29BIT_ID"},
                             {3, 7, "ISO15765_ADDR_TYPE"},
                             {3, 6, "CAN_SEGMENTATION"},
                             {3, 4, "ISO15765_PADDING_ERROR"},
                             {3, 3, "TX_INDICATION"},
                             {3, 2, "RX_BREAK"},
                             {3, 1, "START_OF_MESSAGE"},
                             {3, 0, "TX_MSG_TYPE"}});
}

// Bits above the lowest two have no name, so a mask of 4 gives an empty text.
std::string lockMaskNames(uint32_t mask) {
    std::string text;
    if (mask & 1) text += " Physical ComParams";
    if (mask & 2) text += "- Physical Transmit Queue";
    return text;
}

std::string resourceStatusWords(uint32_t status) {
    // Bit 0 is worded whether set or not, so the text is never empty; the other bits add a piece
    // only when set. Status 5 reports a resource in use with its transmit queue locked.
    std::string text = (status & 1) ? " Resource in use " : " Resource not in use ";
    if (status & 2) text += " - Resource not available ";
    if (status & 4) text += " - Transmit Queue is locked ";
    if (status & 8) text += " - Physical ComParams are locked ";
    return text;
}

}  // namespace zorvpdu
