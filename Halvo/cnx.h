/*
 * Plain C declarations shared by a client and the library across a binary boundary, so the layout
 * of the records matters as much as the signatures. A client fills CnxClientParams and
 * initialises, enumerates into a CnxDeviceList, attaches one of its descriptors, and uses the
 * handle it gets back for transfers, link state and statistics until it detaches and ends. One
 * record type, CnxDeviceDesc, serves as found device, handle and event argument. The assertions at
 * the end pin offsets and sizes in C and C++ alike, so a field change that moves a checked member
 * stops the build.
 */
#pragma once
/* The CNX interface of the connection module (libHalvo.so): register as a client, enumerate the
 * VCIs on USB and Bluetooth, attach one, exchange raw bytes, read its link state and statistics.
 * Every function returns a CnxStatus unless said otherwise.
 *
 * 64-bit binary interface: records without pointers keep the offsets of the 32-bit original;
 * CnxDeviceList and CnxDeviceFilter are {u32 count, 4 bytes padding, pointer}; the client id is a
 * uintptr_t (the address of the client's event callback); UTF-16 text is char16_t. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* The numbers are part of the binary interface, and CUSBDriver returns some of them bare (10 for a
   failed open or write), so renumbering here would not reach those places. */
enum CnxStatus {
    E_CNX_SUCCESS = 0,
    E_CNX_ALREADY_INIT = 1,
    E_CNX_NOT_INIT = 2,
    E_CNX_INVALID_POINTER = 3,
    E_CNX_INVALID_ARGUMENT = 4,
    E_CNX_NO_RESERVED_DEV = 5,
    E_CNX_NO_CONNECTED_DEVICE = 6,
    E_CNX_RES_NOT_POSSIBLE = 7,
    E_CNX_ALREADY_RESERVED = 8,
    E_CNX_TRANSFERT_DISCONNECTED = 9,
    E_CNX_FAILED = 10
};

/* A state query for a device that is not in the list still succeeds and gives ABSENT. CUSBDriver
   moves a slot to a new port only when the VCI has no state or is DISCONNECTED. */
enum CnxLinkState { E_LINK_STATE_ABSENT = 0, E_LINK_STATE_CONNECTED = 1, E_LINK_STATE_DISCONNECTED = 2 };

/* CNX_LINK_ANY is a value of its own, not the two others combined (1 | 2 would be 3), so compare
   link types and do not mask them. */
enum { CNX_LINK_USB = 1, CNX_LINK_BLUETOOTH = 2, CNX_LINK_ANY = 4 };
enum { CNX_EVENT_ARRIVED = 0, CNX_EVENT_SEEN_AGAIN = 1, CNX_EVENT_GONE = 2 };

/* The byte fields add up to 6 + 6 + 3 + 4 + 4 + 1 = 24, which puts name on an even offset; its 256
   bytes end at 280, where linkType is aligned without hidden padding. */
typedef struct CnxDeviceDesc {
    /* USB slots count from 1, so the third slot is 00 00 00 00 00 03, and a last byte of 0 means
       that no slot was given. */
    uint8_t id[6];           /* USB: 00 00 00 00 00 slot; Bluetooth: the device address */
    uint8_t serialNumber[6]; /* 00 00 00 then three bytes, most significant first */
    uint8_t cod[3];
    uint8_t productId[4]; /* 00 00 then the 16-bit id, high byte first */
    uint8_t vendorId[4];
    uint8_t padding1;
    char16_t name[128]; /* zero-terminated */
    int32_t linkType;   /* 1 USB, 2 Bluetooth, 0 unknown */
    /* The USB driver sets this to 1 on a successful attach and to 0 on a failed attach or a
       detach. A failed reopen works on a copy and leaves it set. */
    uint8_t reserved;
    uint8_t connected;
    uint8_t padding2[2];
} CnxDeviceDesc;

typedef struct CnxDeviceList {
    uint32_t count;
    uint32_t padding;
    CnxDeviceDesc* devices;
} CnxDeviceList;

typedef struct CnxDeviceFilter {
    uint32_t count;
    uint32_t padding;
    uint8_t (*entries)[3];
} CnxDeviceFilter;

typedef struct CnxStatistics {
    int32_t Rssi;
    uint32_t padding;
    /* Reads -1.0 while no speed is known yet; the Bluetooth test sees that until its fourth send. */
    double Speed;    /* kilobits (1024 bits) per second */
    double Duration; /* seconds since attached */
    uint32_t FramesSent;
    uint32_t FramesRcvd;
} CnxStatistics;

/* 256 + 1 + 1 bytes put btName at 258, and its 18 bytes end at 276, already aligned for btValue. */
typedef struct CnxLinkParams {
    char usbName[256];
    uint8_t btFlagA;
    uint8_t btFlagB;
    char16_t btName[9];
    uint32_t btValue;
} CnxLinkParams;

typedef struct CnxClientParams {
    uintptr_t clientId; /* the address of the client's CnxDeviceEventCallback */
    CnxLinkParams link;
} CnxClientParams;

typedef struct CnxDate {
    int32_t day, month, year, hour, minute, second, microsecond, weekday;
} CnxDate;

/* Can run on a thread other than the one using the interface, and may itself call
   CNX_GetLinkState. */
typedef void (*CnxDeviceEventCallback)(const CnxDeviceDesc* device, uint32_t event, uint32_t linkType);
typedef void (*CnxLogCallback)(const char* text);

uint32_t CNX_Init(CnxClientParams* params);
uint32_t CNX_End(void);
uint32_t CNX_EndClient(uintptr_t clientId);
/* The pointer behind list is read as well as written: set it to null, or to a previous list to
   search for its devices. */
uint32_t CNX_EnumDevice(const CnxDeviceFilter* filter, uint8_t timeout, CnxDeviceList** list);
uint32_t CNX_EnumFilteredDevice(const CnxDeviceFilter* filter, const uint8_t* vendorId, const uint8_t* productId,
                                uint32_t unused, uint8_t timeout, CnxDeviceList** list);
uint32_t CNX_EnumFilteredDevice2(const CnxDeviceFilter* filter, const uint8_t* vendorId, const uint8_t* productId,
                                 uint8_t timeout, CnxDeviceList** list);
uint32_t CNX_EnumFilteredDeviceByIds(const CnxDeviceFilter* filter, uint32_t vendorId, uint32_t productId,
                                     uint32_t unused, uint8_t timeout, CnxDeviceList** list);
uint32_t CNX_EnumFilteredDeviceByIds2(const CnxDeviceFilter* filter, uint32_t vendorId, uint32_t productId,
                                      uint8_t timeout, CnxDeviceList** list);
uint32_t CNX_FreeDeviceList(CnxDeviceList* list);
uint32_t CNX_StopEnum(void);
uint32_t CNX_AttachDevice(const CnxDeviceDesc* device, uint32_t mode, const CnxLinkParams* params,
                          CnxDeviceDesc** handleOut);
uint32_t CNX_DetachDevice(const CnxDeviceDesc* handle);
uint32_t CNX_SendData(const CnxDeviceDesc* handle, const uint8_t* buffer, uint32_t length, uint32_t* sentOut);
uint32_t CNX_ReceiveData(const CnxDeviceDesc* handle, uint8_t* buffer, uint32_t size, uint32_t* receivedOut,
                         uint32_t timeoutMs);
uint32_t CNX_GetLinkState(const CnxDeviceDesc* handle, int32_t linkType, uint32_t* stateOut);
uint32_t CNX_GetStatistics(const CnxDeviceDesc* handle, CnxStatistics* stats);
void CNX_GetDate(CnxDate* date);
CnxLogCallback CNX_SetLogInformationMethod(CnxLogCallback callback);
CnxLogCallback CNX_SetLogWarningMethod(CnxLogCallback callback);
CnxLogCallback CNX_SetLogErrorMethod(CnxLogCallback callback);
CnxLogCallback CNX_SetLogCriticalMethod(CnxLogCallback callback);
CnxLogCallback CNX_SetLogFrameInformationMethod(CnxLogCallback callback);
const char* CnxStatusToString(int32_t code);

#ifdef __cplusplus
}
#define CNX_STATIC_ASSERT static_assert
#else
/* C before C23 has no static_assert keyword without assert.h, hence the other spelling. */
#define CNX_STATIC_ASSERT _Static_assert
#endif

CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, serialNumber) == 6, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, cod) == 12, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, productId) == 15, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, vendorId) == 19, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, name) == 24, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, linkType) == 280, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, reserved) == 284, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceDesc, connected) == 285, "layout");
CNX_STATIC_ASSERT(sizeof(CnxDeviceDesc) == 288, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceList, devices) == 8 && sizeof(CnxDeviceList) == 16, "layout");
CNX_STATIC_ASSERT(offsetof(CnxDeviceFilter, entries) == 8 && sizeof(CnxDeviceFilter) == 16, "layout");
CNX_STATIC_ASSERT(offsetof(CnxStatistics, Speed) == 8, "layout");
CNX_STATIC_ASSERT(offsetof(CnxStatistics, Duration) == 16, "layout");
CNX_STATIC_ASSERT(offsetof(CnxStatistics, FramesSent) == 24, "layout");
CNX_STATIC_ASSERT(offsetof(CnxStatistics, FramesRcvd) == 28, "layout");
CNX_STATIC_ASSERT(sizeof(CnxStatistics) == 32, "layout");
CNX_STATIC_ASSERT(offsetof(CnxLinkParams, btFlagA) == 256, "layout");
CNX_STATIC_ASSERT(offsetof(CnxLinkParams, btFlagB) == 257, "layout");
CNX_STATIC_ASSERT(offsetof(CnxLinkParams, btName) == 258, "layout");
CNX_STATIC_ASSERT(offsetof(CnxLinkParams, btValue) == 276, "layout");
CNX_STATIC_ASSERT(sizeof(CnxLinkParams) == 280, "layout");
CNX_STATIC_ASSERT(offsetof(CnxClientParams, link) == 8 && sizeof(CnxClientParams) == 288, "layout");
CNX_STATIC_ASSERT(sizeof(CnxDate) == 32, "layout");
#undef CNX_STATIC_ASSERT
