#pragma once
// One known VCI: its descriptor (the id names it), its link states, the names it was attached
// with, and the counters and clocks behind CnxStatistics. Counters are guarded by the device's
// own lock, since receives run without "devListMutex".
#include <ace/High_Res_Timer.h>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Halvo/cnx.h"

namespace halvo {

class CUSBDriver;
class CBTDriver;

// The drivers that run (either may be absent).
struct Drivers {
    CUSBDriver* usb;
    CBTDriver* bt;
};

class CDevice {
public:
    explicit CDevice(const CnxDeviceDesc& descriptor);
    virtual ~CDevice() = default;

    uint32_t SendData(Drivers drivers, const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length,
                      uint32_t& sent);
    uint32_t ReceiveData(Drivers drivers, const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size,
                         uint32_t& received, uint32_t timeoutMs);
    uint32_t GetStatistics(Drivers drivers, const CnxDeviceDesc& handle, CnxStatistics& stats);
    uint32_t LinkState(int32_t linkType) const;
    void StartDurationClock();
    void ResetCounters();

    CnxDeviceDesc descriptor;
    // Changed under "devListMutex"; sends and receives read them without it.
    std::atomic<uint32_t> usbState{E_LINK_STATE_ABSENT};
    std::atomic<uint32_t> btState{E_LINK_STATE_ABSENT};
    char usbName[256] = {};
    uint8_t btPart[24] = {};
    std::mutex deviceMutex;  // held while a driver attaches or detaches this device

    static constexpr double UsbSpeed = 480000.0;

private:
    std::mutex sendLock_;  // one send at a time, so that the bytes of two never mix
    std::mutex countersLock_;
    uint32_t framesSent_ = 0;
    uint32_t framesRcvd_ = 0;
    double duration_ = 0.0;
    ACE_High_Res_Timer speedClock_;
    ACE_High_Res_Timer durationClock_;
    bool speedMeasured_ = false;
    double speed_ = 0.0;
    uint64_t sendNanoseconds_ = 0;
    uint32_t sentBytes_ = 0;
};

}  // namespace halvo
