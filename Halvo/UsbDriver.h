#pragma once
// The VCIs plugged in over USB: the present interfaces of the VCI class at start, a watch for
// arrivals and removals feeding CDeviceNotificationQueue, and a processing thread that turns the
// records into the manager's events one at a time. Each VCI identity keeps its slot (1 to 255,
// the last id byte) for the driver's life, so handles stay valid across unplugging. A VCI that
// hangs up its stream while still plugged in, or comes back and cannot be opened again, is reported
// gone, and announced again as an arrival once the manager has let go of its device.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "Halvo/DeviceEvents.h"
#include "Halvo/UsbDevice.h"
#include "platform/usb/Usb.h"

namespace halvo {

inline constexpr const char* VciInterfaceClass = "{a0c5d733-7c34-4502-9f13-9d59a92529ca}";

class CUSBDriver {
public:
    explicit CUSBDriver(DeviceEvents& manager);
    virtual ~CUSBDriver();

    // 0, 3 when a thread cannot be made. Reports every present VCI as an arrival on
    // the calling thread before it returns.
    uint32_t Start(const char* usbName);
    uint32_t End();
    // Opens the VCI of the descriptor's slot; sets its reserved flag and link type. 0 or 10 (also
    // for a VCI whose stream has ended by the time it answered the open).
    uint32_t AttachDevice(CnxDeviceDesc& descriptor);
    // Opens a reserved VCI again when it comes back: 0 or 10. A failure leaves the descriptor as it
    // is (still reserved, so the next arrival opens it again), and a VCI still plugged in then (held
    // by another opener, say) is announced again once the manager has let go of its device.
    uint32_t ReopenDevice(const CnxDeviceDesc& descriptor);
    bool CloseUSBDriver(const CnxDeviceDesc& descriptor);
    // The slot's VCI is open and still serves its stream: one heard arriving meanwhile is back
    // already, and opening it again would drop what the stream holds.
    bool StreamServing(const CnxDeviceDesc& descriptor);
    uint32_t DetachDevice(CnxDeviceDesc& descriptor);
    uint32_t SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent);
    uint32_t ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                         uint32_t timeoutMs);
    void ReportPresentDevices(const std::function<void(const CnxDeviceDesc&)>& report);
    // The manager let go of the device of the descriptor's slot (it left the device list). A VCI
    // that had only hung up its stream, and is still present, is then announced as an arrival.
    void OnDeviceDropped(const CnxDeviceDesc& descriptor);

    static constexpr std::size_t MaxSlots = 255;

private:
    std::vector<std::string> PresentPaths();
    // 0 when the path is registered (descriptor filled, slot in its id), 1 when not to report.
    int RegisterPath(const std::string& path, CnxDeviceDesc& descriptor);
    int FindPath(const std::string& path, CnxDeviceDesc& descriptor);
    std::shared_ptr<CUSBDevice> DeviceOfSlot(const CnxDeviceDesc& handle);
    bool IsPresent(const std::string& path);
    // The slot's device path; empty for a slot without one.
    std::string PathOfSlot(const CnxDeviceDesc& descriptor);
    // The slot holds the CUSBDevice of that serial, not stopped: neither closed nor replaced by a later
    // opening since.
    bool IsCurrentStream(const CnxDeviceDesc& descriptor, uint64_t serial);
    // The slot's VCI hung up its stream or could not be opened again while its path may still be
    // present (true), or arrived (false).
    void SetHungUp(const CnxDeviceDesc& descriptor, bool hungUp);
    void WatchLoop();
    void ProcessLoop();

    DeviceEvents& manager_;
    std::unique_ptr<vorm::platform::UsbBackend> backend_;
    vorm::platform::UsbInterfaceClass class_;
    std::unique_ptr<vorm::platform::UsbInterfaceWatch> watch_;
    std::string usbName_;
    ACE_Recursive_Thread_Mutex lock_;  // guards both tables and the hung-up marks
    std::vector<std::string> paths_;
    std::vector<std::shared_ptr<CUSBDevice>> devices_;
    std::bitset<MaxSlots> hungUp_;  // by slot - 1
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    std::thread processor_;
};

}  // namespace halvo
