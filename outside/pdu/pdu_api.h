/*
 * Declares the binary contract between a D-PDU caller and an implementation, usable from C and
 * C++. A caller constructs the API, connects a module, creates and connects a ComLogicalLink, then
 * starts ComPrimitives on it; results come back as event items fetched from a queue, with a
 * callback announcing them. Handles and tags tie each event to its module, link and primitive.
 * Items handed out through a double pointer go back through PDUDestroyItem. Field order, widths
 * and enum values are shared with separately built libraries, so none can change on one side
 * alone.
 */
#ifndef VORM_PDU_API_H
#define VORM_PDU_API_H
/*
 * D-PDU API definitions (ISO 22900-2) under the standard's names: basic types, item types,
 * status and error codes, states, events, object types, records and the 29 functions.
 * One header for every part of the suite that implements or calls a D-PDU API.
 *
 * Enumerations keep 32-bit storage; in C++ they have a fixed 32-bit unsigned base, so that a
 * value an implementation reports outside the listed ones is still well defined.
 */
#include <stdint.h>

#ifdef __cplusplus
/* In T_PDU_ERROR the highest listed code is 0xBC, so without a fixed base C++ would define only
   values up to 0xFF, and converting a reported 0x100 would be undefined. C gets an empty macro,
   where the compiler picks the storage. */
#define PDU_ENUM_BASE : uint32_t
extern "C" {
#else
#define PDU_ENUM_BASE
#endif

/* Basic types */
typedef uint8_t UNUM8;
typedef int8_t SNUM8;
typedef uint16_t UNUM16;
typedef int16_t SNUM16;
/* A fixed-width type is needed because unsigned long has 64 bits on 64-bit Linux and would shift
   every field behind it. */
typedef uint32_t UNUM32;
typedef int32_t SNUM32;
/* Plain char, so ordinary C strings fit without a cast; whether it is signed depends on the
   platform. */
typedef char CHAR8;

/* Handles and identifiers */
#define PDU_HANDLE_UNDEF 0xFFFFFFFFu /* all modules (hMod) or no ComLogicalLink (hCLL) */
/* One below PDU_HANDLE_UNDEF, so an unknown object id and an undefined handle remain different
   values and must not be swapped. */
#define PDU_ID_UNDEF 0xFFFFFFFEu     /* no object id */

/* Status and error codes of the functions */
typedef enum E_PDU_ERROR PDU_ENUM_BASE {
    /* The single success value is zero; the other codes here are nonzero. */
    PDU_STATUS_NOERROR = 0x00,
    PDU_ERR_FCT_FAILED = 0x01,
    PDU_ERR_RESERVED_1 = 0x10,
    PDU_ERR_COMM_PC_TO_VCI_FAILED = 0x11,
    PDU_ERR_PDUAPI_NOT_CONSTRUCTED = 0x20,
    PDU_ERR_SHARING_VIOLATION = 0x21,
    PDU_ERR_RESOURCE_BUSY = 0x30,
    PDU_ERR_RESOURCE_TABLE_CHANGED = 0x31,
    PDU_ERR_RESOURCE_ERROR = 0x32,
    PDU_ERR_CLL_NOT_CONNECTED = 0x40,
    PDU_ERR_CLL_NOT_STARTED = 0x41,
    PDU_ERR_INVALID_PARAMETERS = 0x50,
    PDU_ERR_INVALID_HANDLE = 0x60,
    PDU_ERR_VALUE_NOT_SUPPORTED = 0x61,
    PDU_ERR_ID_NOT_SUPPORTED = 0x62,
    PDU_ERR_COMPARAM_NOT_SUPPORTED = 0x63,
    PDU_ERR_COMPARAM_LOCKED = 0x64,
    PDU_ERR_TX_QUEUE_FULL = 0x70,
    /* Ends a normal drain loop over PDUGetEventItem: it says that nothing is left to fetch, not
       that the link has failed. */
    PDU_ERR_EVENT_QUEUE_EMPTY = 0x71,
    PDU_ERR_VOLTAGE_NOT_SUPPORTED = 0x80,
    PDU_ERR_MUX_RSC_NOT_SUPPORTED = 0x81,
    PDU_ERR_CABLE_UNKNOWN = 0x82,
    PDU_ERR_NO_CABLE_DETECTED = 0x83,
    PDU_ERR_CLL_CONNECTED = 0x84,
    PDU_ERR_TEMPPARAM_NOT_ALLOWED = 0x90,
    PDU_ERR_RSC_LOCKED = 0xA0,
    PDU_ERR_RSC_LOCKED_BY_OTHER_CLL = 0xA1,
    PDU_ERR_RSC_NOT_LOCKED = 0xA2,
    PDU_ERR_MODULE_NOT_CONNECTED = 0xA3,
    PDU_ERR_API_SW_OUT_OF_DATE = 0xA4,
    PDU_ERR_MODULE_FW_OUT_OF_DATE = 0xA5,
    PDU_ERR_PIN_NOT_CONNECTED = 0xA6,
    PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED = 0xB0,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED = 0xB1,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED = 0xB2,
    PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS = 0xB3,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_INVALID_SOURCE_ADDRESS = 0xB4,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_NO_DATA_SOCKET_AVAILABLE = 0xB5,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_CHANGED = 0xB6,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_SOURCE_ADDRESS_IN_USE = 0xB7,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_CONFIRMATION_REJECTED = 0xB8,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_TYPE_UNSUPPORTED = 0xB9,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_CODE_UNKNOWN = 0xBA,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_TIMEOUT = 0xBB,
    PDU_ERR_DOIP_RESPONSE_TIMEOUT = 0xBC
} T_PDU_ERROR;

/* Item types */
typedef enum E_PDU_IT PDU_ENUM_BASE {
    /* The second hex digit groups the items: 0x10xx and 0x18xx belong to I/O controls, 0x13xx to
       event items. */
    PDU_IT_IO_UNUM32 = 0x1000,
    PDU_IT_IO_PROG_VOLTAGE = 0x1001,
    PDU_IT_IO_BYTEARRAY = 0x1002,
    PDU_IT_IO_FILTER = 0x1003,
    PDU_IT_IO_EVENT_QUEUE_PROPERTY = 0x1004,
    PDU_IT_RSC_STATUS = 0x1100,
    PDU_IT_PARAM = 0x1200,
    /* This and the next three types are the ones a PDU_EVENT_ITEM carries; they decide how its
       pData is read. */
    PDU_IT_RESULT = 0x1300,
    PDU_IT_STATUS = 0x1301,
    PDU_IT_ERROR = 0x1302,
    PDU_IT_INFO = 0x1303,
    PDU_IT_RSC_ID = 0x1400,
    PDU_IT_RSC_CONFLICT = 0x1500,
    PDU_IT_MODULE_ID = 0x1600,
    PDU_IT_UNIQUE_RESP_ID_TABLE = 0x1700,
    PDU_IT_IO_VEHICLE_ID_REQUEST = 0x1800,
    PDU_IT_IO_ETH_SWITCH_STATE = 0x1801,
    PDU_IT_IO_ENTITY_ADDRESS = 0x1802,
    PDU_IT_IO_ENTITY_STATUS = 0x1803
} T_PDU_IT;

/* States of ComPrimitives, ComLogicalLinks and modules */
typedef enum E_PDU_STATUS PDU_ENUM_BASE {
    /* One enum serves three kinds of object because PDUGetStatus reports through a single
       T_PDU_STATUS pointer. The ranges do not overlap: 0x801x is a ComPrimitive, 0x805x a link,
       0x806x a module. */
    PDU_COPST_IDLE = 0x8010,
    PDU_COPST_EXECUTING = 0x8011,
    PDU_COPST_FINISHED = 0x8012,
    PDU_COPST_CANCELLED = 0x8013,
    PDU_COPST_WAITING = 0x8014,
    PDU_CLLST_OFFLINE = 0x8050,
    PDU_CLLST_ONLINE = 0x8051,
    PDU_CLLST_COMM_STARTED = 0x8052,
    PDU_MODST_READY = 0x8060,
    PDU_MODST_NOT_READY = 0x8061,
    PDU_MODST_NOT_AVAIL = 0x8062,
    PDU_MODST_AVAIL = 0x8063
} T_PDU_STATUS;

/* Information codes */
typedef enum E_PDU_INFO PDU_ENUM_BASE {
    PDU_INFO_MODULE_LIST_CHG = 0x8070,
    PDU_INFO_RSC_LOCK_CHG = 0x8071,
    PDU_INFO_PHYS_COMPARAM_CHG = 0x8072
} T_PDU_INFO;

/* Error event codes */
typedef enum E_PDU_ERR_EVT PDU_ENUM_BASE {
    /* A number space apart from T_PDU_ERROR: a locked resource is 0x109 here but 0xA0 as a
       function result. These codes arrive in PDU_ERROR_DATA or from PDUGetLastError, not as return
       values. */
    PDU_ERR_EVT_NOERROR = 0x000,
    PDU_ERR_EVT_FRAME_STRUCT = 0x100,
    PDU_ERR_EVT_TX_ERROR = 0x101,
    PDU_ERR_EVT_TESTER_PRESENT_ERROR = 0x102,
    PDU_ERR_EVT_RX_TIMEOUT = 0x103,
    PDU_ERR_EVT_RX_ERROR = 0x104,
    PDU_ERR_EVT_PROT_ERR = 0x105,
    PDU_ERR_EVT_LOST_COMM_TO_VCI = 0x106,
    PDU_ERR_EVT_VCI_HARDWARE_FAULT = 0x107,
    PDU_ERR_EVT_INIT_ERROR = 0x108,
    PDU_ERR_EVT_RSC_LOCKED = 0x109
} T_PDU_ERR_EVT;

/* Event callback types */
typedef enum E_PDU_EVT_DATA PDU_ENUM_BASE {
    /* The callback passes only this type, handles and tags; the data itself has to be fetched with
       PDUGetEventItem. */
    PDU_EVT_DATA_AVAILABLE = 0x0801,
    PDU_EVT_DATA_LOST = 0x0802
} T_PDU_EVT_DATA;

/* Object types of PDUGetObjectId */
typedef enum E_PDU_OBJT PDU_ENUM_BASE {
    /* Selects the kind of name that PDUGetObjectId looks up. The resulting ids are not constants
       of this header, so they must be asked for by short name at run time. */
    PDU_OBJT_PROTOCOL = 0x8021,
    PDU_OBJT_BUSTYPE = 0x8022,
    PDU_OBJT_IO_CTRL = 0x8023,
    PDU_OBJT_COMPARAM = 0x8024,
    PDU_OBJT_PINTYPE = 0x8025,
    PDU_OBJT_RESOURCE = 0x8026
} T_PDU_OBJT;

/* ComPrimitive types */
typedef enum E_PDU_COPT PDU_ENUM_BASE {
    PDU_COPT_STARTCOMM = 0x8001,
    PDU_COPT_STOPCOMM = 0x8002,
    /* Makes the values written with PDUSetComParam active for the link; until then they sit in its
       working set. */
    PDU_COPT_UPDATEPARAM = 0x8003,
    PDU_COPT_SENDRECV = 0x8004,
    PDU_COPT_DELAY = 0x8005,
    PDU_COPT_RESTORE_PARAM = 0x8006
} T_PDU_COPT;

/* ComParam data types */
typedef enum E_PDU_PT PDU_ENUM_BASE {
    /* These numbers overlap with T_PDU_ERR_EVT, for example 0x101 in both, so a bare integer does
       not tell which enum it came from. */
    PDU_PT_UNUM8 = 0x101,
    PDU_PT_SNUM8 = 0x102,
    PDU_PT_UNUM16 = 0x103,
    PDU_PT_SNUM16 = 0x104,
    PDU_PT_UNUM32 = 0x105,
    PDU_PT_SNUM32 = 0x106,
    PDU_PT_BYTEFIELD = 0x107,
    PDU_PT_STRUCTFIELD = 0x108,
    PDU_PT_LONGFIELD = 0x109
} T_PDU_PT;

/* ComParam classes */
typedef enum E_PDU_PC PDU_ENUM_BASE {
    PDU_PC_TIMING = 1,
    PDU_PC_INIT = 2,
    PDU_PC_COM = 3,
    PDU_PC_ERRHDL = 4,
    PDU_PC_BUSTYPE = 5,
    PDU_PC_UNIQUE_ID = 6,
    PDU_PC_TESTER_PRESENT = 7
} T_PDU_PC;

/* ComParam structure types */
typedef enum E_PDU_CPST PDU_ENUM_BASE { PDU_CPST_SESSION_TIMING = 1, PDU_CPST_ACCESS_TIMING = 2 } T_PDU_CPST;

/* Message filter types */
typedef enum E_PDU_FILTER PDU_ENUM_BASE {
    /* The UUDT variants are the plain ones plus 0x10: pass 0x01 becomes 0x11, block 0x02 becomes
       0x12. */
    PDU_FLT_PASS = 0x01,
    PDU_FLT_BLOCK = 0x02,
    PDU_FLT_PASS_UUDT = 0x11,
    PDU_FLT_BLOCK_UUDT = 0x12
} T_PDU_FILTER;

/* Event queue modes */
typedef enum E_PDU_QUEUE_MODE PDU_ENUM_BASE {
    PDU_QUE_UNLIMITED = 0,
    PDU_QUE_LIMITED = 1,
    PDU_QUE_CIRCULAR = 2
} T_PDU_QUEUE_MODE;

/* Items: every item begins with its item type */
typedef struct {
    /* Has to stay the first member at offset 0: PDUDestroyItem gets only a PDU_ITEM pointer and
       must learn the real record type from this field. */
    T_PDU_IT ItemType;
} PDU_ITEM;

typedef struct {
    /* Counts bytes, not single flag bits; the same count-then-pointer pairing is used by the lists
       below. */
    UNUM32 NumFlagBytes;
    UNUM8* pFlagData;
} PDU_FLAG_DATA;

/* Modules */
typedef struct {
    UNUM32 ModuleTypeId;
    UNUM32 hMod;
    CHAR8* pVendorModuleName;
    CHAR8* pVendorAdditionalInfo;
    T_PDU_STATUS ModuleStatus;
} PDU_MODULE_DATA;

typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_MODULE_ID */
    UNUM32 NumEntries;
    /* The array and the names it points to live as long as the item, so copy what is needed before
       PDUDestroyItem. */
    PDU_MODULE_DATA* pModuleData;
} PDU_MODULE_ITEM;

/* Resources */
typedef struct {
    UNUM32 DLCPinNumber;
    UNUM32 DLCPinTypeId;
} PDU_PIN_DATA;

typedef struct {
    UNUM32 BusTypeId;
    UNUM32 ProtocolId;
    UNUM32 NumPinData;
    /* One entry for each pin of the bus. CAN on the usual OBD connector takes two, pins 6 and 14,
       each with its own pin type id. */
    PDU_PIN_DATA* pDLCPinData;
} PDU_RSC_DATA;

typedef struct {
    UNUM32 hMod;
    UNUM32 NumIds;
    UNUM32* pResourceIdArray;
} PDU_RSC_ID_ITEM_DATA;

typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_RSC_ID */
    UNUM32 NumModules;
    /* Lists nest here: NumModules counts these entries and each has its own NumIds. Two modules
       with 3 and 1 ids give four ids in two separate arrays. */
    PDU_RSC_ID_ITEM_DATA* pResourceIdDataItem;
} PDU_RSC_ID_ITEM;

typedef struct {
    UNUM32 hMod;
    UNUM32 ResourceId;
    UNUM32 ResourceStatus;
} PDU_RSC_STATUS_DATA;

typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_RSC_STATUS */
    UNUM32 NumEntries;
    /* The caller supplies this array with hMod and ResourceId filled in, and PDUGetResourceStatus
       writes ResourceStatus into the same entries; that is why it takes a single pointer. */
    PDU_RSC_STATUS_DATA* pResourceStatusData;
} PDU_RSC_STATUS_ITEM;

typedef struct {
    UNUM32 hMod;
    UNUM32 ResourceId;
} PDU_RSC_CONFLICT_DATA;

typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_RSC_CONFLICT */
    UNUM32 NumEntries;
    PDU_RSC_CONFLICT_DATA* pRscConflictData;
} PDU_RSC_CONFLICT_ITEM;

/* ComParams */
typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_PARAM */
    UNUM32 ComParamId;
    T_PDU_PT ComParamDataType;
    T_PDU_PC ComParamClass;
    /* Untyped, so ComParamDataType must be checked before the cast: PDU_PT_UNUM16 means a UNUM16,
       while the three field types mean the matching PDU_PARAM_..._DATA record. */
    void* pComParamData;
} PDU_PARAM_ITEM;

typedef struct {
    /* Capacity of pDataArray; ParamActLen is the part in use and must not exceed it. */
    UNUM32 ParamMaxLen;
    UNUM32 ParamActLen;
    UNUM8* pDataArray;
} PDU_PARAM_BYTEFIELD_DATA;

typedef struct {
    /* Both lengths count UNUM32 elements, not bytes: a length of 4 covers 16 bytes. */
    UNUM32 ParamMaxLen;
    UNUM32 ParamActLen;
    UNUM32* pDataArray;
} PDU_PARAM_LONGFIELD_DATA;

typedef struct {
    T_PDU_CPST ComParamStructType;
    UNUM32 ParamMaxEntries;
    UNUM32 ParamActEntries;
    /* ComParamStructType picks the element type. Both candidates are 6 bytes long, so a wrong
       choice still steps correctly through the array and shows up only as wrong values. */
    void* pStructArray;
} PDU_PARAM_STRUCTFIELD_DATA;

typedef struct {
    UNUM16 session;
    /* Split into bytes so that the host's byte order does not matter: high 0x01 and low 0xF4 make
       0x01F4, which is 500. */
    UNUM8 P2Max_high;
    UNUM8 P2Max_low;
    UNUM8 P2Star_high;
    UNUM8 P2Star_low;
} PDU_PARAM_STRUCT_SESS_TIMING;

typedef struct {
    UNUM8 P2Min;
    UNUM8 P2Max;
    UNUM8 P3Min;
    UNUM8 P3Max;
    UNUM8 P4Min;
    UNUM8 TimingSet;
} PDU_PARAM_STRUCT_ACCESS_TIMING;

/* Unique response identification */
typedef struct {
    /* Chosen by the caller and returned in PDU_RESULT_DATA, which is how a response is matched to
       its ECU. */
    UNUM32 UniqueRespIdentifier;
    UNUM32 NumParamItems;
    PDU_PARAM_ITEM* pParams;
} PDU_ECU_UNIQUE_RESP_DATA;

typedef struct {
    T_PDU_IT ItemType; /* PDU_IT_UNIQUE_RESP_ID_TABLE */
    UNUM32 NumEntries;
    PDU_ECU_UNIQUE_RESP_DATA* pUniqueData;
} PDU_UNIQUE_RESP_ID_TABLE_ITEM;

/* ComPrimitive control */
typedef struct {
    UNUM32 ResponseType;
    UNUM32 AcceptanceId;
    /* One length for both arrays below. A response byte matches when it equals the pattern in the
       bits set in the mask: with one byte, mask 0xFF and pattern 0x62, the answer 62 F1 90 is
       accepted. */
    UNUM32 NumMaskPatternBytes;
    UNUM8* pMaskData;
    UNUM8* pPatternData;
    UNUM32 NumUniqueRespIds;
    UNUM32* pUniqueRespIds;
} PDU_EXP_RESP_DATA;

typedef struct {
    UNUM32 Time;
    /* Signed, as are the receive cycles, because -1 stands for no limit. */
    SNUM32 NumSendCycles;
    SNUM32 NumReceiveCycles;
    UNUM32 TempParamUpdate;
    PDU_FLAG_DATA TxFlag;
    UNUM32 NumPossibleExpectedResponses;
    PDU_EXP_RESP_DATA* pExpectedResponseArray;
} PDU_COP_CTRL_DATA;

/* Event items */
typedef struct {
    T_PDU_IT ItemType;
    UNUM32 hCop;
    /* The pointer given to PDUStartComPrimitive, returned unchanged. What it refers to must
       outlive the last event of that primitive. */
    void* pCoPTag;
    /* A 32-bit counter that wraps; subtract as UNUM32 to get a right interval across the wrap:
       0x00000010 minus 0xFFFFFFF0 is 0x20. */
    UNUM32 Timestamp;
    void* pData; /* by item type: PDU_RESULT_DATA, T_PDU_STATUS, PDU_ERROR_DATA, PDU_INFO_DATA */
} PDU_EVENT_ITEM;

typedef struct {
    UNUM32 NumHeaderBytes;
    UNUM32 NumFooterBytes;
    UNUM8* pHeaderBytes;
    UNUM8* pFooterBytes;
} PDU_EXTRA_INFO;

typedef struct {
    PDU_FLAG_DATA RxFlag;
    UNUM32 UniqueRespIdentifier;
    /* Repeats the AcceptanceId of the PDU_EXP_RESP_DATA entry that matched, so the caller need not
       compare masks again. */
    UNUM32 AcceptanceId;
    PDU_FLAG_DATA TimestampFlags;
    UNUM32 TxMsgDoneTimestamp;
    UNUM32 StartMsgTimestamp;
    /* Null when there are no header or footer bytes to report, so test it before use. */
    PDU_EXTRA_INFO* pExtraInfo;
    UNUM32 NumDataBytes;
    UNUM8* pDataBytes;
} PDU_RESULT_DATA;

typedef struct {
    T_PDU_ERR_EVT ErrorCodeId;
    UNUM32 ExtraErrorInfoId;
} PDU_ERROR_DATA;

typedef struct {
    T_PDU_INFO InfoCode;
    UNUM32 ExtraInfoData;
} PDU_INFO_DATA;

/* I/O control data */
typedef struct {
    T_PDU_IT ItemType;
    /* ItemType gives the pointed-to type: PDU_IT_IO_UNUM32 a UNUM32, PDU_IT_IO_FILTER a
       PDU_IO_FILTER_LIST, and so on for the other I/O items. */
    void* pData;
} PDU_DATA_ITEM;

typedef struct {
    /* In millivolts, so 18 V is written as 18000. */
    UNUM32 ProgVoltage_mv;
    UNUM32 PinOnDLC;
} PDU_IO_PROG_VOLTAGE_DATA;

typedef struct {
    UNUM32 DataSize;
    UNUM8* pData;
} PDU_IO_BYTEARRAY_DATA;

typedef struct {
    T_PDU_FILTER FilterType;
    UNUM32 FilterNumber;
    /* Number of leading bytes compared in the two arrays below, hence at most 12. */
    UNUM32 FilterCompareSize;
    UNUM8 FilterMaskMessage[12];
    UNUM8 FilterPatternMessage[12];
} PDU_IO_FILTER_DATA;

typedef struct {
    UNUM32 NumFilterEntries;
    PDU_IO_FILTER_DATA* pFilterData;
} PDU_IO_FILTER_LIST;

typedef struct {
    UNUM32 QueueSize;
    T_PDU_QUEUE_MODE QueueMode;
} PDU_IO_EVENT_QUEUE_PROPERTY_DATA;

typedef struct {
    UNUM32 EthernetSenseState;
    UNUM32 EthernetActPinNumber;
} PDU_IO_ETH_SWITCH_STATE;

typedef struct {
    UNUM32 LogicalAddress;
    UNUM32 DoIPCtrlTimeout;
} PDU_IO_ENTITY_ADDRESS_DATA;

typedef struct {
    UNUM32 EntityType;
    UNUM32 TcpClientsMax;
    UNUM32 TcpClients;
    UNUM32 MaxDataSize;
} PDU_IO_ENTITY_STATUS_DATA;

typedef struct {
    UNUM32 IpVersion;
    /* No length is stored with the address; IpVersion implies it, 4 bytes for IPv4 and 16 for
       IPv6. */
    UNUM8* pAddress;
} PDU_IP_ADDR_INFO;

typedef struct {
    UNUM32 PreselectionMode;
    CHAR8* PreselectionValue;
    UNUM32 CombinationMode;
    UNUM32 VehicleDiscoveryTime;
    UNUM32 NumDestinationAddresses;
    PDU_IP_ADDR_INFO* pDestinationAddresses;
} PDU_IO_VEHICLE_ID_REQUEST;

/* Version */
typedef struct {
    UNUM32 MVCI_Part1StandardVersion;
    UNUM32 MVCI_Part2StandardVersion;
    UNUM32 HwSerialNumber;
    /* Texts are embedded rather than pointed to, so the caller owns the whole record and nothing
       has to be released. It holds no pointers and takes 296 bytes on 32-bit and 64-bit builds
       alike. */
    CHAR8 HwName[64];
    UNUM32 HwVersion;
    UNUM32 HwDate;
    UNUM32 HwInterface;
    CHAR8 FwName[64];
    UNUM32 FwVersion;
    UNUM32 FwDate;
    CHAR8 VendorName[64];
    CHAR8 PDUApiSwName[64];
    UNUM32 PDUApiSwVersion;
    UNUM32 PDUApiSwDate;
} PDU_VERSION_DATA;

/* Event callback */
typedef void (*CALLBACKFNC)(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCLL, void* pCllTag, void* pAPITag);

/* The 29 functions, in the order of their export ordinals */
T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag);
/* PduApiBinding takes its pointer types from these declarations and looks the functions up by the
   same spelling, so a renamed function here must also be renamed in its list. */
T_PDU_ERROR PDUDestruct(void);
T_PDU_ERROR PDUModuleConnect(UNUM32 hMod);
T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod);
T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList);
T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId);
T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData, PDU_RSC_ID_ITEM** pResourceIdList);
T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                       PDU_RSC_CONFLICT_ITEM** pOutputConflictList);
T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus);
/* pCllTag comes back in each callback for this link; phCLL receives the handle that the later link
   calls need. */
T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId, void* pCllTag,
                                    UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag);
T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL);
T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);
T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);
/* With PDU_HANDLE_UNDEF for hMod and hCLL the registration is for events of the API itself, not of
   one link. */
T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction);
T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem);
T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem);
T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable);
T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable);
T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL);
T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL);
/* phCoP receives the handle that PDUCancelComPrimitive and PDUGetStatus take and that event items
   repeat as hCop. */
T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize, UNUM8* pCoPData,
                                 PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag, UNUM32* phCoP);
T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP);
T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem);
/* Not for items the caller built itself, such as the input of PDUSetComParam; it releases what the
   implementation allocated. */
T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem);
T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                     PDU_DATA_ITEM** pOutputData);
T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData);
T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                         UNUM32* pExtraInfo);
T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP, UNUM32* pTimestamp,
                            UNUM32* pExtraErrorInfo);
T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp);

#ifdef __cplusplus
} /* extern "C" */

/* Short names of the I/O controls, for PDUGetObjectId with PDU_OBJT_IO_CTRL. */
inline constexpr char PDU_IOCTL_RESET[] = "PDU_IOCTL_RESET";
/* PDUGetObjectId takes a non-const CHAR8 pointer, so these constants need a const_cast or a
   writable copy when passed. Being inline, each is one object across the whole program. */
inline constexpr char PDU_IOCTL_CLEAR_TX_QUEUE[] = "PDU_IOCTL_CLEAR_TX_QUEUE";
inline constexpr char PDU_IOCTL_SUSPEND_TX_QUEUE[] = "PDU_IOCTL_SUSPEND_TX_QUEUE";
inline constexpr char PDU_IOCTL_RESUME_TX_QUEUE[] = "PDU_IOCTL_RESUME_TX_QUEUE";
inline constexpr char PDU_IOCTL_CLEAR_RX_QUEUE[] = "PDU_IOCTL_CLEAR_RX_QUEUE";
inline constexpr char PDU_IOCTL_READ_VBATT[] = "PDU_IOCTL_READ_VBATT";
inline constexpr char PDU_IOCTL_SET_PROG_VOLTAGE[] = "PDU_IOCTL_SET_PROG_VOLTAGE";
inline constexpr char PDU_IOCTL_READ_PROG_VOLTAGE[] = "PDU_IOCTL_READ_PROG_VOLTAGE";
inline constexpr char PDU_IOCTL_GENERIC[] = "PDU_IOCTL_GENERIC";
inline constexpr char PDU_IOCTL_SET_BUFFER_SIZE[] = "PDU_IOCTL_SET_BUFFER_SIZE";
inline constexpr char PDU_IOCTL_START_MSG_FILTER[] = "PDU_IOCTL_START_MSG_FILTER";
inline constexpr char PDU_IOCTL_STOP_MSG_FILTER[] = "PDU_IOCTL_STOP_MSG_FILTER";
inline constexpr char PDU_IOCTL_CLEAR_MSG_FILTER[] = "PDU_IOCTL_CLEAR_MSG_FILTER";
inline constexpr char PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES[] = "PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES";
inline constexpr char PDU_IOCTL_GET_CABLE_ID[] = "PDU_IOCTL_GET_CABLE_ID";
inline constexpr char PDU_IOCTL_SEND_BREAK[] = "PDU_IOCTL_SEND_BREAK";
inline constexpr char PDU_IOCTL_READ_IGNITION_SENSE_STATE[] = "PDU_IOCTL_READ_IGNITION_SENSE_STATE";
inline constexpr char PDU_IOCTL_CLEAR_TX_QUEUE_PENDING[] = "PDU_IOCTL_CLEAR_TX_QUEUE_PENDING";
inline constexpr char PDU_IOCTL_SET_ETH_SWITCH_STATE[] = "PDU_IOCTL_SET_ETH_SWITCH_STATE";
inline constexpr char PDU_IOCTL_GET_ENTITY_STATUS[] = "PDU_IOCTL_GET_ENTITY_STATUS";
inline constexpr char PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE[] = "PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE";
inline constexpr char PDU_IOCTL_GET_ETH_PIN_OPTION[] = "PDU_IOCTL_GET_ETH_PIN_OPTION";
inline constexpr char PDU_IOCTL_VEHICLE_ID_REQUEST[] = "PDU_IOCTL_VEHICLE_ID_REQUEST";
#endif /* __cplusplus */

#undef PDU_ENUM_BASE

#endif /* VORM_PDU_API_H */
