#pragma once
// The one object behind the CNX exports while a client is registered: owns the two drivers, the
// list of known devices and the clients; answers enumerations, decides attaches by link type and
// mode, and turns the drivers' arrivals and removals into client callbacks. Device operations of
// every process that loads the library serialise on "devListMutex" (HALVO_MUTEX_NAME overrides
// the name), waited for at most 2000 ms; it is held briefly, never across a device's transfer. A
// driver's event waits for it as long as it takes, so that no arrival or removal is lost.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "Halvo/BtDriver.h"
#include "Halvo/Device.h"
#include "Halvo/DeviceEvents.h"
#include "Halvo/UsbDriver.h"
#include "platform/namedmutex/TimedNamedMutex.h"

namespace halvo {

using DevicePtr = std::shared_ptr<CDevice>;

// True on a thread that is running a client callback.
bool InClientCallback();

class CDeviceManager : public DeviceEvents {
public:
    CDeviceManager();
    ~CDeviceManager() override;

    uint32_t AddClient(uintptr_t clientId, const CnxLinkParams& params, const BtLogCallbacks& logs);
    // Id 0 ends every client. lastGone is set when no client remains (the drivers were stopped).
    uint32_t RemoveClient(uintptr_t clientId, bool& lastGone);
    uint32_t Enumerate(const CnxDeviceFilter& filter, uint8_t timeout, std::vector<CnxDeviceDesc>& result);
    // previous: the caller's list (narrows the search); result replaces it.
    uint32_t EnumerateFiltered(const CnxDeviceFilter& filter, const uint8_t* vendor, const uint8_t* product,
                               uint8_t timeout, const std::vector<CnxDeviceDesc>& previous,
                               std::vector<CnxDeviceDesc>& result);
    uint32_t StopEnum();
    uint32_t Attach(const CnxDeviceDesc& descriptor, uint32_t mode, const CnxLinkParams& params, CnxDeviceDesc& handle);
    uint32_t Detach(const CnxDeviceDesc& handle);
    uint32_t GetLinkState(const CnxDeviceDesc& descriptor, int32_t linkType, uint32_t& state);

    // Looks the device up under "devListMutex": 10 on time-out, 6 when unknown.
    uint32_t Lookup(const CnxDeviceDesc& handle, DevicePtr& device);
    uint32_t SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent);
    uint32_t ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                         uint32_t timeoutMs);
    uint32_t GetStatistics(const CnxDeviceDesc& handle, CnxStatistics& stats);

    void OnDeviceEvent(const CnxDeviceDesc& descriptor, uint32_t event, uint32_t linkType) override;
    std::optional<uint32_t> UsbLinkStateOf(const CnxDeviceDesc& descriptor) override;

    static constexpr std::chrono::milliseconds MutexWait{2000};
    // A driver's event waits for "devListMutex" in steps of this length until it has it, looking
    // between them whether the manager ends.
    static constexpr std::chrono::milliseconds EventRetryWait{100};

private:
    DevicePtr FindDevice(const CnxDeviceDesc& descriptor);  // under "devListMutex"
    void RemoveDevice(const DevicePtr& device);             // under "devListMutex"
    // Waits for "devListMutex" until lock holds it: a driver's event is late rather than lost.
    // False only once the manager ends.
    bool LockForEvent(vorm::platform::TimedNamedLock& lock);
    uint32_t Search(const CnxDeviceFilter& filter, uint8_t timeout, const std::vector<CnxDeviceDesc>* previous);
    void SetConnectionFlags(std::vector<CnxDeviceDesc>& list);
    uint32_t UsbAttach(const DevicePtr& device, const CnxLinkParams& params, CnxDeviceDesc& handle);
    uint32_t BtAttach(const DevicePtr& device, const CnxLinkParams& params, CnxDeviceDesc& handle);
    uint32_t AttachNew(const CnxDeviceDesc& descriptor, const CnxLinkParams& params, CnxDeviceDesc& handle);
    Drivers drivers() { return {usb_.get(), bt_.get()}; }

    std::unique_ptr<CUSBDriver> usb_;
    std::unique_ptr<CBTDriver> bt_;
    std::unique_ptr<vorm::platform::TimedNamedMutex> devListMutex_;
    std::recursive_mutex clientLock_;
    std::vector<CnxDeviceEventCallback> clients_;
    std::mutex enumListLock_;
    std::vector<CnxDeviceDesc> enumList_;
    std::mutex enumLock_;
    std::list<DevicePtr> devices_;
    uint64_t ClockNs() const;  // the manager clock: nanoseconds since creation

    std::chrono::steady_clock::time_point created_;
    uint64_t lastSearchEnd_ = 0;  // manager clock, 0 = none
    int lastFoundMode_ = 0;
    std::atomic<bool> ending_{false};  // the last client is gone: the drivers are stopping
};

}  // namespace halvo
