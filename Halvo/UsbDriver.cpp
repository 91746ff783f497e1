#include "Halvo/UsbDriver.h"

#include <ace/Guard_T.h>
#include <algorithm>
#include <cerrno>
#include <poll.h>

#include "Halvo/DeviceNotificationQueue.h"
#include "Halvo/DevicePath.h"

namespace halvo {

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;
using namespace std::chrono_literals;

namespace {

// True when the peer has already closed the stream (or it failed); bytes it sent before stay
// unread.
bool streamEnded(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 || (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

}  // namespace

CUSBDriver::CUSBDriver(DeviceEvents& manager) : manager_(manager), class_{VciInterfaceClass, {}} {}

CUSBDriver::~CUSBDriver() { End(); }

std::vector<std::string> CUSBDriver::PresentPaths() {
    std::vector<std::string> paths;
    if (auto listed = backend_->interfacePaths(class_))
        for (auto& path : *listed) paths.push_back(lowerCase(path));
    return paths;
}

uint32_t CUSBDriver::Start(const char* usbName) {
    stopping_ = false;
    usbName_.assign(usbName, strnlen(usbName, 256));
    backend_ = vorm::platform::usbBackend();
    CDeviceNotificationQueue::Instance().Open();
    // The watch begins before the listing, so no VCI arriving in between is missed. Without a
    // watch (no bus to watch) the driver runs on and hears of no arrival or removal.
    watch_ = backend_->watch(class_);
    for (const auto& path : PresentPaths()) {
        CnxDeviceDesc descriptor{};
        if (RegisterPath(path, descriptor) == 0) manager_.OnDeviceEvent(descriptor, CNX_EVENT_ARRIVED, CNX_LINK_USB);
    }
    try {
        if (watch_) watcher_ = std::thread([this] { WatchLoop(); });
        processor_ = std::thread([this] { ProcessLoop(); });
    } catch (const std::system_error&) {
        End();
        return 3;
    }
    return 0;
}

uint32_t CUSBDriver::End() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (processor_.joinable()) processor_.join();
    CDeviceNotificationQueue::Instance().Close();
    std::vector<std::shared_ptr<CUSBDevice>> devices;
    {
        Guard guard(lock_);
        devices.swap(devices_);
        paths_.clear();
        hungUp_.reset();
    }
    for (auto& device : devices)
        if (device) device->Stop();
    watch_.reset();
    return 0;
}

void CUSBDriver::WatchLoop() {
    while (!stopping_) {
        auto event = watch_->next(100ms);
        if (!event) continue;
        const auto kind = event->kind == vorm::platform::UsbInterfaceEvent::Kind::Arrival ? DeviceNotification::Arrival
                                                                                          : DeviceNotification::Removal;
        CDeviceNotificationQueue::Instance().Append({kind, lowerCase(event->path)});
    }
}

void CUSBDriver::ProcessLoop() {
    while (!stopping_) {
        auto record = CDeviceNotificationQueue::Instance().Take(100ms);
        if (!record) continue;
        CnxDeviceDesc descriptor{};
        if (record->kind == DeviceNotification::Arrival) {
            if (RegisterPath(record->path, descriptor) == 0) {
                SetHungUp(descriptor, false);
                manager_.OnDeviceEvent(descriptor, CNX_EVENT_ARRIVED, CNX_LINK_USB);
            }
        } else if (FindPath(record->path, descriptor) > 0) {
            // The end of a stream that was stopped since (detached, or closed at a removal) or that
            // the slot has opened anew since (attached or re-opened) is no news about the VCI, and
            // must not close the new stream.
            if (record->streamEnded && !IsCurrentStream(descriptor, record->stream)) continue;
            // A VCI plugged in again that serves the stream opened for it since is not gone: the
            // removal is of an earlier plug-in (a VCI that goes ends its stream, which reports it).
            if (!record->streamEnded && IsPresent(record->path) && StreamServing(descriptor)) continue;
            manager_.OnDeviceEvent(descriptor, CNX_EVENT_GONE, CNX_LINK_USB);
            // A VCI that only hung up is still plugged in, and no arrival will come for it: it is
            // announced again once the manager lets go of it, at once unless a client holds it.
            if (record->streamEnded && IsPresent(record->path)) {
                SetHungUp(descriptor, true);
                if (!manager_.UsbLinkStateOf(descriptor)) OnDeviceDropped(descriptor);
            }
        }
    }
}

int CUSBDriver::RegisterPath(const std::string& rawPath, CnxDeviceDesc& descriptor) {
    const std::string path = lowerCase(rawPath);
    auto parsed = parseDevicePath(path);
    if (!parsed) return 1;
    Guard guard(lock_);
    std::size_t index = 0;
    for (; index < paths_.size(); ++index) {
        auto stored = parseDevicePath(paths_[index]);
        if (stored && sameIdentity(*stored, *parsed)) break;
    }
    if (index == paths_.size()) {
        if (paths_.size() >= MaxSlots) return 1;  // a slot above 255 cannot be named by an id
        paths_.push_back(path);
    }
    descriptor = *parsed;
    descriptor.id[5] = static_cast<uint8_t>(index + 1);
    if (paths_[index] == path) return 0;
    // The manager's state is read without the driver lock: a sender holds "devListMutex" and
    // then takes the driver lock.
    const std::string stored = paths_[index];
    guard.release();
    const auto state = manager_.UsbLinkStateOf(descriptor);
    if (state && *state != E_LINK_STATE_DISCONNECTED) return 1;  // still present on its old port
    Guard again(lock_);
    if (paths_.size() <= index || paths_[index] != stored) return 1;  // changed meanwhile
    paths_[index] = path;
    return 0;
}

int CUSBDriver::FindPath(const std::string& rawPath, CnxDeviceDesc& descriptor) {
    const std::string path = lowerCase(rawPath);
    auto parsed = parseDevicePath(path);
    if (!parsed) return -1;
    Guard guard(lock_);
    const auto at = std::find(paths_.begin(), paths_.end(), path);
    if (at == paths_.end()) return -1;
    descriptor = *parsed;
    descriptor.id[5] = static_cast<uint8_t>(at - paths_.begin() + 1);
    return descriptor.id[5];
}

uint32_t CUSBDriver::AttachDevice(CnxDeviceDesc& descriptor) {
    Guard guard(lock_);
    const std::size_t slot = descriptor.id[5];
    if (slot < 1 || slot > paths_.size()) return 10;
    if (devices_.size() >= slot && devices_[slot - 1]) {
        devices_[slot - 1]->Stop();
        devices_[slot - 1].reset();
    }
    auto file = backend_->openStream(paths_[slot - 1]);
    // A VCI that hung up right after answering the open is not attached.
    if (file.get() < 0 || streamEnded(file.get())) {
        descriptor.reserved = 0;
        return 10;
    }
    try {
        auto device = std::make_shared<CUSBDevice>(std::move(file), paths_[slot - 1]);
        if (devices_.size() < slot) devices_.resize(slot);
        devices_[slot - 1] = std::move(device);
    } catch (const std::exception&) {
        descriptor.reserved = 0;
        return 10;
    }
    descriptor.reserved = 1;
    descriptor.linkType = CNX_LINK_USB;
    return 0;
}

uint32_t CUSBDriver::ReopenDevice(const CnxDeviceDesc& descriptor) {
    CnxDeviceDesc reopened = descriptor;
    const uint32_t code = AttachDevice(reopened);
    // One gone again is heard arriving when it comes back; only one still plugged in (held by
    // another opener) needs announcing once the manager lets go of it.
    if (code != E_CNX_SUCCESS && IsPresent(PathOfSlot(descriptor))) SetHungUp(descriptor, true);
    return code;
}

std::string CUSBDriver::PathOfSlot(const CnxDeviceDesc& descriptor) {
    Guard guard(lock_);
    const std::size_t slot = descriptor.id[5];
    return slot >= 1 && slot <= paths_.size() ? paths_[slot - 1] : std::string();
}

std::shared_ptr<CUSBDevice> CUSBDriver::DeviceOfSlot(const CnxDeviceDesc& handle) {
    Guard guard(lock_);
    const std::size_t slot = handle.id[5];
    if (slot < 1 || slot > devices_.size()) return nullptr;
    return devices_[slot - 1];
}

bool CUSBDriver::CloseUSBDriver(const CnxDeviceDesc& descriptor) {
    auto device = DeviceOfSlot(descriptor);
    return device && device->Stop();
}

bool CUSBDriver::StreamServing(const CnxDeviceDesc& descriptor) {
    auto device = DeviceOfSlot(descriptor);
    return device && device->Serving();
}

uint32_t CUSBDriver::DetachDevice(CnxDeviceDesc& descriptor) {
    if (!CloseUSBDriver(descriptor) && !descriptor.reserved) return 10;
    descriptor.reserved = 0;
    return 0;
}

uint32_t CUSBDriver::SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent) {
    sent = 0;
    auto device = DeviceOfSlot(handle);
    if (!device) return 10;
    return device->Write(buffer, length, sent);
}

uint32_t CUSBDriver::ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                                 uint32_t timeoutMs) {
    received = 0;
    auto device = DeviceOfSlot(handle);
    if (!device) return 10;
    device->Read(buffer, size, received, timeoutMs);
    return 0;
}

bool CUSBDriver::IsCurrentStream(const CnxDeviceDesc& descriptor, uint64_t serial) {
    auto device = DeviceOfSlot(descriptor);
    return device && device->Serial() == serial && !device->Stopped();
}

bool CUSBDriver::IsPresent(const std::string& path) {
    const auto present = PresentPaths();
    return std::find(present.begin(), present.end(), lowerCase(path)) != present.end();
}

void CUSBDriver::SetHungUp(const CnxDeviceDesc& descriptor, bool hungUp) {
    const std::size_t slot = descriptor.id[5];
    if (slot < 1 || slot > MaxSlots) return;
    Guard guard(lock_);
    hungUp_[slot - 1] = hungUp;
}

void CUSBDriver::OnDeviceDropped(const CnxDeviceDesc& descriptor) {
    const std::size_t slot = descriptor.id[5];
    std::string path;
    {
        Guard guard(lock_);
        if (slot < 1 || slot > paths_.size() || !hungUp_[slot - 1]) return;
        hungUp_[slot - 1] = false;
        path = paths_[slot - 1];
    }
    // Announced the way the watch announces an arrival; one unplugged meanwhile comes back through
    // the watch.
    if (IsPresent(path)) CDeviceNotificationQueue::Instance().Append({DeviceNotification::Arrival, path});
}

void CUSBDriver::ReportPresentDevices(const std::function<void(const CnxDeviceDesc&)>& report) {
    for (const auto& path : PresentPaths()) {
        CnxDeviceDesc descriptor{};
        RegisterPath(path, descriptor);
        if (descriptor.id[5] != 0) report(descriptor);
    }
}

}  // namespace halvo
