#pragma once
// The VCIs reachable over Bluetooth, through the first installed stack's adapter library
// ("WBTAPI.dll" with "Pemberl32.dll", else "TOSBTAPI.dll" with "Pemtos4.dll") and the IBtManager
// it creates. Disconnections come back on the adapter's thread as removals on link type 2 and set
// the process-wide Bluetooth-disconnect flag.
#include <atomic>
#include <cstdint>
#include <vector>

#include "Halvo/DeviceEvents.h"
#include "platform/btmanager/IBtManager.h"
#include "platform/dynlib/DynamicLibrary.h"

namespace halvo {

// Set by a disconnection, cleared when it matched a connected device.
extern std::atomic<uint8_t> btDisconnectFlag;

// The log callbacks handed to the adapter at start (information, warning, error, critical,
// frame information).
struct BtLogCallbacks {
    BtLogCallback slots[5] = {};
};

class CBTDriver {
public:
    explicit CBTDriver(DeviceEvents& manager) : manager_(manager) {}
    virtual ~CBTDriver();

    uint32_t Start(const uint8_t* btPart, const BtLogCallbacks& logs);
    uint32_t Close();
    uint32_t Enumerate(std::vector<CnxDeviceDesc>& found, uint8_t timeout, const CnxDeviceFilter& filter,
                       const std::vector<CnxDeviceDesc>* previous);
    uint32_t StopEnum();
    uint32_t AttachDevice(CnxDeviceDesc& record, const uint8_t* btPart);
    // Clears the record's reserved flag and link type on success.
    uint32_t DetachDevice(CnxDeviceDesc& record);
    uint32_t SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent);
    uint32_t ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                         uint32_t timeoutMs);
    uint32_t GetStatistics(const CnxDeviceDesc& handle, CnxStatistics& stats);

    static uint32_t MapStatus(int status);
    // The descriptor of an adapter entry: address, class of device, name (at most 127
    // characters) and the ids its first 14 characters give.
    static CnxDeviceDesc Describe(const BtDeviceEntry& entry);

private:
    static void OnBtEvent(const uint8_t* address);
    bool AdapterKnowsAll(const std::vector<CnxDeviceDesc>& previous);

    DeviceEvents& manager_;
    vorm::platform::DynamicLibrary adapter_;
    IBtManager* bt_ = nullptr;
    uint8_t btPart_[24] = {};
};

}  // namespace halvo
