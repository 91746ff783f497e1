/*
 * Keeps the known VCIs and the registered clients, and passes attaches, transfers and searches on
 * to the USB and Bluetooth drivers. The first client opens the named list mutex and starts the
 * drivers, whose events then update the device list and are passed on to the clients. Device list,
 * client list and search results each have their own lock. Attaches, detaches and transfers reach
 * the driver after the list mutex is released, with a shared pointer keeping the device alive.
 * When the last client leaves, the drivers are stopped before the list and its mutex go.
 */
#include "Halvo/DeviceManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Halvo/DevicePath.h"

namespace halvo {

using vorm::platform::TimedNamedLock;
using vorm::platform::TimedNamedMutex;

namespace {

// Above zero while this thread is inside a client callback. It is a count and not a flag because a
// callback may register another client, which runs callbacks of its own.
thread_local int callbackDepth = 0;

// An empty variable counts as unset. Processes exclude each other only if they arrive at the same
// name.
std::string mutexName() {
    const char* name = std::getenv("HALVO_MUTEX_NAME");
    return name && *name ? name : "devListMutex";
}


}  // namespace

bool InClientCallback() { return callbackDepth > 0; }

CDeviceManager::CDeviceManager() : created_(std::chrono::steady_clock::now()) {}

// Based on the steady clock, so a change of the system time cannot stretch or cut the interval in
// which Search reuses its results.
uint64_t CDeviceManager::ClockNs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - created_).count());
}

CDeviceManager::~CDeviceManager() {
    // Set before the drivers are stopped, so an event thread waiting for the list mutex gives up
    // instead of holding up their end.
    ending_ = true;
    if (usb_) usb_->End();
    if (bt_) bt_->Close();
}

// Only the first client starts the drivers, so the link parameters and log callbacks of later
// clients are not used here. On failure the client stays registered, and the caller has to remove
// it.
uint32_t CDeviceManager::AddClient(uintptr_t clientId, const CnxLinkParams& params, const BtLogCallbacks& logs) {
    const auto callback = reinterpret_cast<CnxDeviceEventCallback>(clientId);
    bool first;
    {
        std::lock_guard guard(clientLock_);
        if (std::find(clients_.begin(), clients_.end(), callback) != clients_.end()) return E_CNX_ALREADY_INIT;
        first = clients_.empty();
        // Entered before the drivers start, so the first client also hears of the VCIs they report
        // while starting.
        clients_.push_back(callback);
        if (!first) {
            if (usb_) {
                // A later client missed the earlier arrivals, so the USB VCIs already present are
                // reported to it alone, on its own thread. The raised depth makes CNX_EndClient
                // refuse a call from inside that callback.
                ++callbackDepth;
                usb_->ReportPresentDevices(
                    [&](const CnxDeviceDesc& d) { callback(&d, CNX_EVENT_ARRIVED, CNX_LINK_USB); });
                --callbackDepth;
            }
            return E_CNX_SUCCESS;
        }
    }
    // The drivers report the present VCIs through OnDeviceEvent, which takes the client lock.
    devListMutex_ = TimedNamedMutex::open(mutexName());
    if (!devListMutex_) return E_CNX_FAILED;
    usb_ = std::make_unique<CUSBDriver>(*this);
    // A driver that does not start is dropped, and its pointer stays null for the checks
    // elsewhere. The call fails only if neither driver runs.
    if (usb_->Start(params.usbName) != E_CNX_SUCCESS) {
        usb_->End();
        usb_.reset();
    }
    bt_ = std::make_unique<CBTDriver>(*this);
    if (bt_->Start(reinterpret_cast<const uint8_t*>(&params.btFlagA), logs) != E_CNX_SUCCESS) {
        bt_->Close();
        bt_.reset();
    }
    return usb_ || bt_ ? E_CNX_SUCCESS : E_CNX_FAILED;
}

// Sets lastGone when no client is left, which tells the caller to destroy the manager. An unknown
// id changes nothing and gives E_CNX_NOT_INIT.
uint32_t CDeviceManager::RemoveClient(uintptr_t clientId, bool& lastGone) {
    lastGone = false;
    {
        std::lock_guard guard(clientLock_);
        if (clientId == 0) {
            clients_.clear();
        } else {
            const auto at =
                std::find(clients_.begin(), clients_.end(), reinterpret_cast<CnxDeviceEventCallback>(clientId));
            if (at == clients_.end()) return E_CNX_NOT_INIT;
            clients_.erase(at);
        }
        if (!clients_.empty()) return E_CNX_SUCCESS;
    }
    lastGone = true;
    ending_ = true;  // an event still waiting for the list gives up, so the drivers can stop
    uint32_t result = E_CNX_SUCCESS;
    if (usb_) {
        result = usb_->End();
        usb_.reset();
    }
    if (bt_) {
        // The Bluetooth driver is closed even if the USB driver ended with an error. If both fail,
        // the Bluetooth status is the one returned.
        if (const uint32_t code = bt_->Close(); code != E_CNX_SUCCESS) result = code;
        bt_.reset();
    }
    // The list and its mutex go after the drivers, because their events use both.
    devices_.clear();
    devListMutex_.reset();
    std::lock_guard guard(enumListLock_);
    enumList_.clear();
    return result;
}

// The caller must hold "devListMutex". The returned pointer keeps the device alive after the mutex
// is released, even if the device leaves the list meanwhile.
DevicePtr CDeviceManager::FindDevice(const CnxDeviceDesc& descriptor) {
    for (auto& device : devices_)
        if (sameId(device->descriptor, descriptor)) return device;
    return nullptr;
}

void CDeviceManager::RemoveDevice(const DevicePtr& device) { devices_.remove(device); }

std::optional<uint32_t> CDeviceManager::UsbLinkStateOf(const CnxDeviceDesc& descriptor) {
    TimedNamedLock lock(*devListMutex_, MutexWait);
    if (!lock.owns()) return std::nullopt;
    auto device = FindDevice(descriptor);
    if (!device) return std::nullopt;
    return device->usbState;
}

// Fills enumList_ with the Bluetooth finds merged with the known devices. The callers hold
// enumLock_, which also covers the fields that remember the last search.
uint32_t CDeviceManager::Search(const CnxDeviceFilter& filter, uint8_t timeout,
                                const std::vector<CnxDeviceDesc>* previous) {
    const int mode = previous && !previous->empty() ? 2 : 1;
    const uint64_t now = ClockNs();
    // Reuses the last results if that search had the same mode and found something over Bluetooth.
    // The times are compared in whole seconds: a search that ended at 10.9 s is reused until the
    // clock reaches 12 s, so for 1.1 s, and one that ended at 10.0 s for 2 s.
    if (mode == lastFoundMode_ && lastSearchEnd_ != 0 && now / 1000000000 < lastSearchEnd_ / 1000000000 + 2)
        return E_CNX_SUCCESS;
    {
        std::lock_guard guard(enumListLock_);
        enumList_.clear();
    }
    lastFoundMode_ = 0;
    std::vector<CnxDeviceDesc> found;
    // A failed Bluetooth search is no error: the search goes on with what was found.
    const bool btFound = bt_ && bt_->Enumerate(found, timeout, filter, previous) == E_CNX_SUCCESS && !found.empty();
    {
        TimedNamedLock lock(*devListMutex_, MutexWait);
        if (!lock.owns()) return E_CNX_FAILED;
        for (auto& device : devices_) {
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const CnxDeviceDesc& e) { return sameIdentity(e, device->descriptor); });
            if (same != found.end()) {
                // The found entry takes over the id of the known device, since attaching looks
                // devices up by id. Its name and other details stay as the search gave them.
                std::memcpy(same->id, device->descriptor.id, 6);
                same->reserved = device->descriptor.reserved;
                same->connected = device->descriptor.connected;
                same->linkType = device->descriptor.linkType;
            } else {
                found.push_back(device->descriptor);
            }
        }
    }
    {
        std::lock_guard guard(enumListLock_);
        for (const auto& entry : found) {
            // When two entries have the same identity, the first one found is kept.
            if (std::none_of(enumList_.begin(), enumList_.end(),
                             [&](const CnxDeviceDesc& e) { return sameIdentity(e, entry); }))
                enumList_.push_back(entry);
        }
    }
    if (btFound) lastFoundMode_ = mode;
    // At least 1, because 0 means that there is no search to reuse.
    lastSearchEnd_ = std::max<uint64_t>(ClockNs(), 1);
    return E_CNX_SUCCESS;
}

// Looks up each entry's state anew. Only a failed lookup or a disconnected link clears the flag,
// so a VCI that was found but is not in the device list gets 1.
void CDeviceManager::SetConnectionFlags(std::vector<CnxDeviceDesc>& list) {
    for (auto& entry : list) {
        uint32_t state = 0;
        const uint32_t code = GetLinkState(entry, entry.linkType, state);
        entry.connected = code == E_CNX_FAILED || state == E_LINK_STATE_DISCONNECTED ? 0 : 1;
    }
}

// Known USB devices are returned at once; the search runs only when there are none. Holding
// enumLock_ throughout lets one enumeration run at a time.
uint32_t CDeviceManager::Enumerate(const CnxDeviceFilter& filter, uint8_t timeout, std::vector<CnxDeviceDesc>& result) {
    std::lock_guard enumGuard(enumLock_);
    result.clear();
    {
        TimedNamedLock lock(*devListMutex_, MutexWait);
        if (!lock.owns()) return E_CNX_FAILED;
        // Only USB entries: the result is sized by them.
        for (auto& device : devices_)
            if (device->descriptor.linkType == CNX_LINK_USB) result.push_back(device->descriptor);
    }
    if (result.empty()) {
        if (Search(filter, timeout, nullptr) != E_CNX_SUCCESS) {
            // Zero stops the next call from reusing the results cleared here, so it searches
            // again.
            lastSearchEnd_ = 0;
            std::lock_guard guard(enumListLock_);
            enumList_.clear();
            return E_CNX_FAILED;
        }
        std::lock_guard guard(enumListLock_);
        result = enumList_;
    }
    SetConnectionFlags(result);
    return E_CNX_SUCCESS;
}

uint32_t CDeviceManager::EnumerateFiltered(const CnxDeviceFilter& filter, const uint8_t* vendor, const uint8_t* product,
                                           uint8_t timeout, const std::vector<CnxDeviceDesc>& previous,
                                           std::vector<CnxDeviceDesc>& result) {
    std::lock_guard enumGuard(enumLock_);
    result.clear();
    // Compares only the last two vendor bytes and the last product byte: vendor 00 00 56 78
    // matches a device with 12 34 56 78, and product 00 00 00 05 one with 00 00 01 05.
    const auto matches = [&](const CnxDeviceDesc& d) {
        return d.vendorId[2] == vendor[2] && d.vendorId[3] == vendor[3] && d.productId[3] == product[3];
    };
    {
        TimedNamedLock lock(*devListMutex_, MutexWait);
        if (!lock.owns()) return E_CNX_FAILED;
        for (auto& device : devices_)
            if (device->descriptor.linkType == CNX_LINK_USB && matches(device->descriptor))
                result.push_back(device->descriptor);
    }
    if (result.empty()) {
        const uint32_t code = Search(filter, timeout, &previous);
        std::lock_guard guard(enumListLock_);
        if (code != E_CNX_SUCCESS) {
            lastSearchEnd_ = 0;
            enumList_.clear();
            return code;
        }
        for (const auto& entry : enumList_) {
            if (!matches(entry)) continue;
            // With a previous list, only devices that were in it are returned; an empty one lets
            // every match through.
            if (!previous.empty() && std::none_of(previous.begin(), previous.end(),
                                                  [&](const CnxDeviceDesc& p) { return sameIdentity(p, entry); }))
                continue;
            result.push_back(entry);
        }
    }
    SetConnectionFlags(result);
    return E_CNX_SUCCESS;
}

// Does not take enumLock_, which a running enumeration holds, so the request reaches the driver
// while the search is still going on.
uint32_t CDeviceManager::StopEnum() { return bt_ ? bt_->StopEnum() : uint32_t{E_CNX_SUCCESS}; }

uint32_t CDeviceManager::UsbAttach(const DevicePtr& device, const CnxLinkParams& params, CnxDeviceDesc& handle) {
    // Keeps a detach, or the reopening of a returned VCI, from running on this device at the same
    // time.
    std::lock_guard guard(device->deviceMutex);
    if (!usb_) return E_CNX_FAILED;
    const uint32_t code = usb_->AttachDevice(device->descriptor);
    if (code != E_CNX_SUCCESS) return code;
    std::memcpy(device->usbName, params.usbName, sizeof device->usbName);
    // Copied after the driver call, so the handle carries what the driver wrote to the descriptor.
    handle = device->descriptor;
    device->StartDurationClock();
    return E_CNX_SUCCESS;
}

uint32_t CDeviceManager::BtAttach(const DevicePtr& device, const CnxLinkParams& params, CnxDeviceDesc& handle) {
    if (!bt_) return E_CNX_RES_NOT_POSSIBLE;
    std::lock_guard guard(device->deviceMutex);
    // The 24 bytes that start at btFlagA are handled as one block, here and in the driver, so the
    // fields behind it must keep their order and layout.
    const auto* btPart = reinterpret_cast<const uint8_t*>(&params.btFlagA);
    if (bt_->AttachDevice(device->descriptor, btPart) != E_CNX_SUCCESS) return E_CNX_RES_NOT_POSSIBLE;
    device->btState = E_LINK_STATE_CONNECTED;
    std::memcpy(device->btPart, btPart, sizeof device->btPart);
    handle = device->descriptor;
    device->StartDurationClock();
    return E_CNX_SUCCESS;
}

// Attaches over Bluetooth a VCI that is not in the device list. The caller must have released
// "devListMutex", which is taken here only after the adapter has attached the VCI, so a failed
// attach leaves no entry behind.
uint32_t CDeviceManager::AttachNew(const CnxDeviceDesc& descriptor, const CnxLinkParams& params,
                                   CnxDeviceDesc& handle) {
    CnxDeviceDesc fresh{};
    std::memcpy(fresh.id, descriptor.id, 6);
    {
        std::lock_guard guard(enumListLock_);
        // The client's descriptor supplies only the id; the other details come from the last
        // search. Without a matching entry they stay zero. The flags and the link type are not
        // copied, so they start at zero for the driver call.
        for (const auto& entry : enumList_) {
            if (!sameId(entry, descriptor)) continue;
            std::memcpy(fresh.productId, entry.productId, 4);
            std::memcpy(fresh.vendorId, entry.vendorId, 4);
            std::memcpy(fresh.name, entry.name, sizeof fresh.name);
            std::memcpy(fresh.serialNumber, entry.serialNumber, 6);
            std::memcpy(fresh.cod, entry.cod, 3);
            break;
        }
    }
    auto device = std::make_shared<CDevice>(fresh);
    if (!bt_) return E_CNX_FAILED;
    const auto* btPart = reinterpret_cast<const uint8_t*>(&params.btFlagA);
    if (bt_->AttachDevice(device->descriptor, btPart) != E_CNX_SUCCESS) return E_CNX_FAILED;
    device->btState = E_LINK_STATE_CONNECTED;
    std::memcpy(device->btPart, btPart, sizeof device->btPart);
    TimedNamedLock lock(*devListMutex_, MutexWait);
    if (!lock.owns()) return E_CNX_FAILED;
    devices_.push_back(device);
    handle = device->descriptor;
    device->StartDurationClock();
    return E_CNX_SUCCESS;
}

// Chooses the outcome from the link type, the link states and the mode under the list mutex, then
// acts on it after the release. Mode 1 leads to USB only and mode 2 to Bluetooth for a device not
// in the list, while mode 4 accepts either.
uint32_t CDeviceManager::Attach(const CnxDeviceDesc& descriptor, uint32_t mode, const CnxLinkParams& params,
                                CnxDeviceDesc& handle) {
    TimedNamedLock lock(*devListMutex_, MutexWait);
    if (!lock.owns()) return E_CNX_FAILED;
    auto device = FindDevice(descriptor);
    if (!device) {
        if (mode == 1) return E_CNX_RES_NOT_POSSIBLE;
        if (mode != 2 && mode != 4) return E_CNX_INVALID_ARGUMENT;
        lock.unlock();
        return AttachNew(descriptor, params, handle);  // over Bluetooth
    }
    // 1 stands for a connected USB link, 2 for a connected Bluetooth link and 3 for both.
    const int bits =
        (device->usbState == E_LINK_STATE_CONNECTED ? 1 : 0) | (device->btState == E_LINK_STATE_CONNECTED ? 2 : 0);
    const bool known = mode == 1 || mode == 2 || mode == 4;
    // Both values lie above the status codes, which end at 10, so one variable can hold either a
    // status or an attach still to be made.
    constexpr uint32_t UsbAttachOutcome = 100, BtAttachOutcome = 101;
    uint32_t outcome;
    switch (device->descriptor.linkType) {
        case 0:
            outcome = mode == 1 || mode == 4 ? UsbAttachOutcome
                      : mode == 2            ? uint32_t{E_CNX_RES_NOT_POSSIBLE}
                                             : uint32_t{E_CNX_INVALID_ARGUMENT};
            break;
        case CNX_LINK_USB:
            // A reserved device with only USB connected has bits 1, so modes 1 and 4 give
            // E_CNX_ALREADY_RESERVED. If it is reserved but unplugged, bits is 0 and they give
            // E_CNX_FAILED.
            if (!device->descriptor.reserved)
                outcome = UsbAttachOutcome;
            else if (bits >= 2)
                outcome = E_CNX_FAILED;
            else if (!known)
                outcome = E_CNX_INVALID_ARGUMENT;
            else if (mode == 2)
                outcome = E_CNX_RES_NOT_POSSIBLE;
            else
                outcome = bits == 1 ? E_CNX_ALREADY_RESERVED : E_CNX_FAILED;
            break;
        case CNX_LINK_BLUETOOTH:
            // With mode 2 or 4, bits 0 leads to an attach, while 2 or 3 means that the Bluetooth
            // link is already up.
            if (bits == 1)
                outcome = E_CNX_RES_NOT_POSSIBLE;
            else if (mode == 1)
                outcome = E_CNX_RES_NOT_POSSIBLE;
            else if (!known)
                outcome = E_CNX_INVALID_ARGUMENT;
            else
                outcome = bits == 0 ? BtAttachOutcome : uint32_t{E_CNX_ALREADY_RESERVED};
            break;
        default:
            outcome = E_CNX_INVALID_ARGUMENT;
    }
    // Attaching can take long, and a driver event may need this mutex meanwhile.
    lock.unlock();
    if (outcome == UsbAttachOutcome) return UsbAttach(device, params, handle);
    if (outcome == BtAttachOutcome) return BtAttach(device, params, handle);
    return outcome;
}

// Takes the list mutex before the device mutex, the same order as OnDeviceEvent, so the two cannot
// block each other.
uint32_t CDeviceManager::Detach(const CnxDeviceDesc& handle) {
    TimedNamedLock lock(*devListMutex_, MutexWait);
    if (!lock.owns()) return E_CNX_FAILED;
    auto device = FindDevice(handle);
    if (!device) return E_CNX_FAILED;
    std::unique_lock deviceGuard(device->deviceMutex);
    if (device->descriptor.linkType == CNX_LINK_BLUETOOTH) {
        RemoveDevice(device);  // it leaves the list whatever the adapter says, and is freed with its last user
        // The adapter may wait for its own thread, which may be reporting a disconnection and
        // waiting for "devListMutex".
        lock.unlock();
        // If the link has already dropped there is nothing to close at the adapter, and leaving
        // the list was enough.
        if (device->btState != E_LINK_STATE_CONNECTED) return E_CNX_SUCCESS;
        if (!bt_) return E_CNX_FAILED;
        const uint32_t code = bt_->DetachDevice(device->descriptor);
        if (code != E_CNX_SUCCESS) return code;
        device->btState = E_LINK_STATE_DISCONNECTED;
        device->ResetCounters();
        return E_CNX_SUCCESS;
    }
    if (device->descriptor.linkType != CNX_LINK_USB) return E_CNX_FAILED;
    lock.unlock();
    const uint32_t code = usb_ ? usb_->DetachDevice(device->descriptor) : uint32_t{E_CNX_FAILED};
    // Released before the list mutex is taken again. An event may hold the list mutex and wait for
    // this device, and keeping both waits would lock the two threads for good.
    deviceGuard.unlock();
    if (code != E_CNX_SUCCESS) return code;
    if (!lock.relock(MutexWait)) return E_CNX_FAILED;
    // A VCI that is still plugged in stays in the list, ready for another attach. One that was
    // pulled out while reserved has been kept only for its holder and leaves the list now.
    if (device->usbState == E_LINK_STATE_CONNECTED) {
        device->ResetCounters();
        return E_CNX_SUCCESS;
    }
    RemoveDevice(device);
    const CnxDeviceDesc dropped = device->descriptor;
    lock.unlock();
    if (usb_) usb_->OnDeviceDropped(dropped);
    return E_CNX_SUCCESS;
}

// A link type other than 1 or 2 is replaced by the device's own. For an unknown device, asking
// about USB or Bluetooth succeeds with the state absent, while CNX_LINK_ANY gives
// E_CNX_NO_RESERVED_DEV.
uint32_t CDeviceManager::GetLinkState(const CnxDeviceDesc& descriptor, int32_t linkType, uint32_t& state) {
    DevicePtr device;
    {
        TimedNamedLock lock(*devListMutex_, MutexWait);
        if (!lock.owns()) return E_CNX_FAILED;
        device = FindDevice(descriptor);
        if (device && linkType != 1 && linkType != 2) linkType = device->descriptor.linkType;
        state = device ? device->LinkState(linkType) : uint32_t{E_LINK_STATE_ABSENT};
    }
    if (!device) return linkType == CNX_LINK_ANY ? E_CNX_NO_RESERVED_DEV : E_CNX_SUCCESS;
    if (linkType != 1 && linkType != 2) return E_CNX_NO_RESERVED_DEV;  // a device of link type 0
    return E_CNX_SUCCESS;
}

// The mutex is released on return, so the device may leave the list during the transfer that
// follows; the shared pointer keeps the object valid until then.
uint32_t CDeviceManager::Lookup(const CnxDeviceDesc& handle, DevicePtr& device) {
    TimedNamedLock lock(*devListMutex_, MutexWait);
    if (!lock.owns()) return E_CNX_FAILED;
    device = FindDevice(handle);
    return device ? E_CNX_SUCCESS : E_CNX_NO_CONNECTED_DEVICE;
}

uint32_t CDeviceManager::SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent) {
    DevicePtr device;
    if (const uint32_t code = Lookup(handle, device); code != E_CNX_SUCCESS) return code;
    // A write to a VCI that stopped reading waits up to 2000 ms: not under "devListMutex", so that
    // device events and the calls of every process go on meanwhile.
    return device->SendData(drivers(), handle, buffer, length, sent);
}

uint32_t CDeviceManager::ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                                     uint32_t timeoutMs) {
    DevicePtr device;
    if (const uint32_t code = Lookup(handle, device); code != E_CNX_SUCCESS) return code;
    return device->ReceiveData(drivers(), handle, buffer, size, received, timeoutMs);
}

uint32_t CDeviceManager::GetStatistics(const CnxDeviceDesc& handle, CnxStatistics& stats) {
    DevicePtr device;
    if (const uint32_t code = Lookup(handle, device); code != E_CNX_SUCCESS) return code;
    stats = CnxStatistics{};
    // This value stays for a USB device, because CDevice fills in only the frame counts, speed and
    // duration there.
    stats.Rssi = 0x7FFFFFFF;
    return device->GetStatistics(drivers(), handle, stats);
}

// Retries in short waits, so an event is not lost when another holder keeps the mutex for long.
// The check between waits lets a shutdown end the loop, and false means that the mutex is not
// held.
bool CDeviceManager::LockForEvent(TimedNamedLock& lock) {
    while (!lock.owns()) {
        if (ending_) return false;
        lock.relock(EventRetryWait);
    }
    return true;
}

// Runs in three steps: update the device under the list mutex, call the clients under the client
// lock alone, and after a removal take the list mutex again to drop a device that is no longer
// needed.
void CDeviceManager::OnDeviceEvent(const CnxDeviceDesc& descriptor, uint32_t event, uint32_t linkType) {
    TimedNamedLock lock(*devListMutex_, EventRetryWait);
    if (!LockForEvent(lock)) return;
    DevicePtr device;
    uint32_t reported = event;
    bool reopenFailed = false;
    if (event == CNX_EVENT_ARRIVED) {
        device = FindDevice(descriptor);
        if (device) {
            reported = CNX_EVENT_SEEN_AGAIN;
            if (linkType == CNX_LINK_USB) {
                // The VCI came back: open it again when a client holds it (a detach running meanwhile
                // has the device mutex), unless it was opened again since and serves that stream.
                // One that cannot be opened (gone again already, or held by another opener) stays
                // reserved and disconnected, so the next arrival opens it again, and its clients
                // hear it arrive and go.
                {
                    std::lock_guard guard(device->deviceMutex);
                    if (device->descriptor.reserved && usb_ && !usb_->StreamServing(device->descriptor))
                        reopenFailed = usb_->ReopenDevice(device->descriptor) != E_CNX_SUCCESS;
                }
                device->usbState = reopenFailed ? E_LINK_STATE_DISCONNECTED : E_LINK_STATE_CONNECTED;
            } else {
                device->btState = E_LINK_STATE_CONNECTED;
            }
        } else {
            device = std::make_shared<CDevice>(descriptor);
            (linkType == CNX_LINK_USB ? device->usbState : device->btState) = E_LINK_STATE_CONNECTED;
            devices_.push_back(device);
        }
    } else {
        for (auto& candidate : devices_) {
            // Only a device whose link still counts as connected matches, so a repeated removal
            // returns below and the clients hear of it once.
            if (sameId(candidate->descriptor, descriptor) && candidate->LinkState(linkType) == E_LINK_STATE_CONNECTED) {
                device = candidate;
                break;
            }
        }
        if (!device) return;
        (linkType == CNX_LINK_USB ? device->usbState : device->btState) = E_LINK_STATE_DISCONNECTED;
        if (linkType == CNX_LINK_USB && usb_) usb_->CloseUSBDriver(device->descriptor);
        // The link state now says disconnected and stops new transfers by itself, so the flag is
        // no longer needed for this device.
        if (linkType == CNX_LINK_BLUETOOTH) btDisconnectFlag = 0;
    }
    // Other threads may change the descriptor once the mutex is released. The callbacks get the
    // address of this copy, which is valid only during the call.
    const CnxDeviceDesc copy = device->descriptor;
    lock.unlock();
    // "devListMutex" is not held while the client lock is waited for, nor the client lock while
    // "devListMutex" is: the other driver's event thread may hold either.
    {
        std::lock_guard clientGuard(clientLock_);
        ++callbackDepth;
        const auto clients = clients_;  // a callback may register another client
        for (auto callback : clients) callback(&copy, reported, linkType);
        if (reopenFailed)
            for (auto callback : clients) callback(&copy, CNX_EVENT_GONE, linkType);
        --callbackDepth;
    }
    if (event != CNX_EVENT_GONE || !LockForEvent(lock)) return;
    // The states are read again, because the VCI may have returned or been attached while the
    // callbacks ran. A reserved device stays listed so that its next arrival can reopen it.
    if (!device->descriptor.reserved && device->usbState != E_LINK_STATE_CONNECTED &&
        device->btState != E_LINK_STATE_CONNECTED)
        RemoveDevice(device);
}

}  // namespace halvo
