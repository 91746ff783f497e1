#pragma once
// The Bluetooth manager object that a Bluetooth adapter library creates ("OpenBtManager") and
// ends ("CloseBtManager"), as the connection module drives it. Records of the CNX interface are
// passed by pointer and read as bytes: a device record begins with its 6-byte address; the
// statistics record begins with its i32 Rssi. Device lists are allocated with malloc by the
// adapter and released with free by the caller.
#include <cstdint>

struct CnxDeviceFilter;
struct CnxDeviceDesc;
struct CnxStatistics;

#pragma pack(push, 1)
struct BtDeviceEntry {
    uint8_t address[6];
    uint8_t cod[3];
    uint8_t unused;
    char16_t name[128];  // not always terminated
};
#pragma pack(pop)
static_assert(sizeof(BtDeviceEntry) == 266, "adapter entry layout");

struct BtDeviceList {
    uint32_t count;
    uint32_t padding;
    BtDeviceEntry* entries;  // may be null whatever count says
};

using BtLogCallback = void (*)(const char* text);
using BtEventCallback = void (*)(const uint8_t* address);

// A connection made by IBtManager::Connect; Status gives 9 when it failed.
class IBtConnection {
public:
    virtual int Status() = 0;

protected:
    ~IBtConnection() = default;
};

class IBtManager {
public:
    virtual int IsAvailable() = 0;
    virtual int Inquire(const CnxDeviceFilter* filter, uint8_t timeout, BtDeviceList** out) = 0;
    virtual int GetKnownDevices(const CnxDeviceFilter* filter, uint8_t timeout, BtDeviceList** out) = 0;
    virtual int StopInquiry() = 0;
    virtual IBtConnection* Connect(const CnxDeviceDesc* device, const uint8_t* btPart) = 0;
    virtual int Disconnect(const CnxDeviceDesc* device) = 0;
    virtual int Send(const CnxDeviceDesc* handle, const uint8_t* buffer, uint32_t length, uint32_t* sent) = 0;
    virtual int Receive(const CnxDeviceDesc* handle, uint8_t* buffer, uint32_t size, uint32_t* received,
                        uint32_t timeoutMs) = 0;
    virtual int GetStatistics(const CnxDeviceDesc* handle, CnxStatistics* stats) = 0;
    virtual int GetDeviceList(BtDeviceList** out) = 0;
    virtual void SetLogInformationMethod(BtLogCallback callback) = 0;
    virtual void SetLogWarningMethod(BtLogCallback callback) = 0;
    virtual void SetLogErrorMethod(BtLogCallback callback) = 0;
    virtual void SetLogCriticalMethod(BtLogCallback callback) = 0;
    virtual void SetLogFrameInformationMethod(BtLogCallback callback) = 0;

protected:
    ~IBtManager() = default;
};

extern "C" {
using OpenBtManagerFn = IBtManager* (*)(BtEventCallback onDisconnect);
using CloseBtManagerFn = void (*)(IBtManager* manager);
}
