/*
 * Passes records from appending threads to a taker through a deque, with one mutex guarding both
 * the records and the open flag.
 */
#include "Halvo/DeviceNotificationQueue.h"

namespace halvo {

CDeviceNotificationQueue& CDeviceNotificationQueue::Instance() {
    static CDeviceNotificationQueue queue;
    return queue;
}

bool CDeviceNotificationQueue::Append(DeviceNotification record) {
    {
        std::lock_guard guard(lock_);
        if (!open_) return false;
        records_.push_back(std::move(record));
    }
    appended_.notify_one();
    return true;
}

std::optional<DeviceNotification> CDeviceNotificationQueue::Take(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // The wait also succeeds on closing, so emptiness is tested again before front() is touched.
    if (!appended_.wait_for(guard, timeout, [&] { return !records_.empty() || !open_; }) || records_.empty())
        return std::nullopt;
    DeviceNotification record = std::move(records_.front());
    records_.pop_front();
    return record;
}

void CDeviceNotificationQueue::Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    records_.clear();
}

void CDeviceNotificationQueue::Close() {
    {
        std::lock_guard guard(lock_);
        open_ = false;
        // Pending records are discarded, so a Take after closing returns nullopt at once.
        records_.clear();
    }
    appended_.notify_all();
}

}  // namespace halvo
