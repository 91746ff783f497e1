#pragma once
// Arrivals and removals of USB VCIs waiting for the USB driver's processing thread, first in
// first out. Process-wide: the driver's watch and every open VCI's read thread append to it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace halvo {

struct DeviceNotification {
    enum Kind { Arrival = 0, Removal = 1 } kind;
    std::string path;
    // A removal reported by an open VCI's read thread at the end of its stream, not by the watch.
    bool streamEnded = false;
    // The serial of the CUSBDevice whose stream ended (streamEnded records).
    uint64_t stream = 0;
};

class CDeviceNotificationQueue {
public:
    static CDeviceNotificationQueue& Instance();
    // False when the queue is closed.
    bool Append(DeviceNotification record);
    // The oldest record, waiting at most timeout for one.
    std::optional<DeviceNotification> Take(std::chrono::milliseconds timeout);
    void Open();
    void Close();

private:
    std::mutex lock_;
    std::condition_variable appended_;
    std::deque<DeviceNotification> records_;
    bool open_ = true;
};

}  // namespace halvo
