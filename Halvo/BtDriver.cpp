/*
 * Drives Bluetooth through an adapter library chosen at run time and translates its status codes
 * and device entries into the E_CNX codes and CnxDeviceDesc records of the caller. Start has to
 * succeed first, as the device calls fail while bt_ is null. Disconnections arrive in a static
 * function that knows no object, so they reach the manager through a shared pointer that Start
 * sets and Close clears under a lock.
 */
#include "Halvo/BtDriver.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Halvo/DevicePath.h"

namespace halvo {

std::atomic<uint8_t> btDisconnectFlag{0};

namespace {

// The manager that receives disconnections (one Bluetooth driver runs at a time).
std::mutex eventTargetLock;
// Guarded by eventTargetLock. While it is null, a disconnection sets btDisconnectFlag and goes no
// further.
DeviceEvents* eventTarget = nullptr;

// Byte k of the name read as hexadecimal pairs; 0 when the pair is short or not hexadecimal.
uint8_t namePair(const std::string& name, std::size_t k) {
    // Pair k takes characters 2k and 2k + 1: for "010A" and k = 1 these are "0A", which gives 10.
    // A result of 0 can thus mean "00" as well as an unreadable pair.
    if (2 * k + 2 > name.size()) return 0;
    const int high = hexValue(name[2 * k]), low = hexValue(name[2 * k + 1]);
    return high < 0 || low < 0 ? 0 : static_cast<uint8_t>(high * 16 + low);
}

// Each unit of the name gives one character, so the hexadecimal pairs keep their positions. A unit
// from 0x80 up becomes a question mark, which namePair turns into 0.
std::string asciiName(const BtDeviceEntry& entry) {
    std::string name;
    for (std::size_t i = 0; i < 127 && entry.name[i]; ++i)
        name += entry.name[i] < 0x80 ? static_cast<char>(entry.name[i]) : '?';
    return name;
}

// Frees a list from the adapter on every way out of a function. The entries go first, because
// their pointer is stored in the list itself.
struct ListOwner {
    BtDeviceList* list = nullptr;
    ~ListOwner() {
        if (list) std::free(list->entries);
        std::free(list);
    }
    std::size_t count() const { return list && list->entries ? list->count : 0; }
};

}  // namespace

CBTDriver::~CBTDriver() { Close(); }

uint32_t CBTDriver::MapStatus(int status) {
    switch (status) {
        case 0:
            return E_CNX_SUCCESS;
        case 5:
            return E_CNX_NO_CONNECTED_DEVICE;
        case 8:
            return E_CNX_TRANSFERT_DISCONNECTED;
        default:
            return E_CNX_FAILED;
    }
}

CnxDeviceDesc CBTDriver::Describe(const BtDeviceEntry& entry) {
    CnxDeviceDesc d{};
    std::memcpy(d.id, entry.address, 6);
    std::memcpy(d.cod, entry.cod, 3);
    for (std::size_t i = 0; i < 127 && entry.name[i]; ++i) d.name[i] = entry.name[i];
    d.linkType = CNX_LINK_BLUETOOTH;
    // The name carries the identity in its first 14 characters: "01020304050607" gives 01 02 in
    // vendorId[2] and [3], 03 04 in productId[2] and [3], and 05 06 07 in serialNumber[3] to [5].
    // The other bytes of these fields stay 0 from the zeroed record.
    const std::string name = asciiName(entry);
    d.vendorId[2] = namePair(name, 0);
    d.vendorId[3] = namePair(name, 1);
    d.productId[2] = namePair(name, 2);
    d.productId[3] = namePair(name, 3);
    d.serialNumber[3] = namePair(name, 4);
    d.serialNumber[4] = namePair(name, 5);
    d.serialNumber[5] = namePair(name, 6);
    return d;
}

uint32_t CBTDriver::Start(const uint8_t* btPart, const BtLogCallbacks& logs) {
    static const char* const pairs[][2] = {{"WBTAPI.dll", "Pemberl32.dll"}, {"TOSBTAPI.dll", "Pemtos4.dll"}};
    static std::vector<vorm::platform::DynamicLibrary> stacks;  // a loaded stack stays loaded
    // The first stack that loads together with its adapter wins. If the stack loads but its
    // adapter does not, the next pair is tried.
    for (const auto& pair : pairs) {
        vorm::platform::DynamicLibrary stack(pair[0], reinterpret_cast<const void*>(&btDisconnectFlag));
        if (!stack) continue;
        stacks.push_back(std::move(stack));
        adapter_ = vorm::platform::DynamicLibrary(pair[1], reinterpret_cast<const void*>(&btDisconnectFlag));
        if (adapter_) break;
    }
    if (!adapter_) return E_CNX_INVALID_POINTER;
    auto open = reinterpret_cast<OpenBtManagerFn>(adapter_.symbol("OpenBtManager"));
    if (!open) return E_CNX_FAILED;
    // btPart must point to at least as many bytes as btPart_ holds.
    std::memcpy(btPart_, btPart, sizeof btPart_);
    {
        std::lock_guard guard(eventTargetLock);
        // Set before the manager is opened, so a disconnection reported right away already finds
        // its receiver. If opening fails, Close still clears it.
        eventTarget = &manager_;
    }
    bt_ = open(&CBTDriver::OnBtEvent);
    if (!bt_) return E_CNX_FAILED;
    bt_->SetLogInformationMethod(logs.slots[0]);
    bt_->SetLogWarningMethod(logs.slots[1]);
    bt_->SetLogErrorMethod(logs.slots[2]);
    bt_->SetLogCriticalMethod(logs.slots[3]);
    bt_->SetLogFrameInformationMethod(logs.slots[4]);
    return E_CNX_SUCCESS;
}

uint32_t CBTDriver::Close() {
    // Without an adapter there is nothing to undo, so the destructor may call this on a driver
    // that was not started.
    if (!adapter_) return E_CNX_SUCCESS;
    uint32_t result = E_CNX_SUCCESS;
    bool managerLivesOn = false;
    if (bt_) {
        auto close = reinterpret_cast<CloseBtManagerFn>(adapter_.symbol("CloseBtManager"));
        if (close) {
            close(bt_);
        } else {
            result = E_CNX_FAILED;
            managerLivesOn = true;
        }
        bt_ = nullptr;
    } else {
        result = E_CNX_INVALID_POINTER;
    }
    {
        std::lock_guard guard(eventTargetLock);
        // Leaves the pointer alone when another driver has put its own manager there.
        if (eventTarget == &manager_) eventTarget = nullptr;
    }
    // Without "CloseBtManager" the manager object lives on with its thread, which may still report
    // a disconnection to OnBtEvent: the adapter and this library stay mapped for good.
    if (managerLivesOn) {
        if (void* open = adapter_.symbol("OpenBtManager")) vorm::platform::pinModule(open);
        vorm::platform::pinModule(reinterpret_cast<const void*>(&CBTDriver::OnBtEvent));
    }
    // Comes last, because the close function and the symbol looked up above live in the adapter.
    adapter_.close();
    return result;
}

void CBTDriver::OnBtEvent(const uint8_t* address) {
    CnxDeviceDesc d{};
    std::memcpy(d.id, address, 6);
    btDisconnectFlag = 1;
    // The lock is held during the call to the manager, so Close cannot finish while an event is
    // being delivered. For the same reason OnDeviceEvent must not call Start or Close on this
    // thread: the mutex is not recursive.
    std::lock_guard guard(eventTargetLock);
    if (eventTarget) eventTarget->OnDeviceEvent(d, CNX_EVENT_GONE, CNX_LINK_BLUETOOTH);
}

// Compares two product bytes and the six serial bytes, not the address. An empty previous list
// gives false, so Enumerate then runs a full inquiry.
bool CBTDriver::AdapterKnowsAll(const std::vector<CnxDeviceDesc>& previous) {
    if (!bt_ || previous.empty()) return false;
    ListOwner known;
    if (bt_->GetDeviceList(&known.list) != 0 || !known.list) return false;
    for (const auto& wanted : previous) {
        bool found = false;
        for (std::size_t i = 0; i < known.count() && !found; ++i) {
            const CnxDeviceDesc d = Describe(known.list->entries[i]);
            found = std::memcmp(d.productId + 2, wanted.productId + 2, 2) == 0 &&
                    std::memcmp(d.serialNumber, wanted.serialNumber, 6) == 0;
        }
        if (!found) return false;
    }
    return true;
}

uint32_t CBTDriver::Enumerate(std::vector<CnxDeviceDesc>& found, uint8_t timeout, const CnxDeviceFilter& filter,
                              const std::vector<CnxDeviceDesc>* previous) {
    found.clear();
    if (!bt_) return E_CNX_INVALID_POINTER;
    // An unavailable radio is no error: the caller gets success and an empty list.
    if (bt_->IsAvailable() == 0) return E_CNX_SUCCESS;
    ListOwner list;
    // The known devices are asked for when the adapter knows all the previous ones; a single
    // unknown one leads to a full inquiry.
    const int code = previous && AdapterKnowsAll(*previous) ? bt_->GetKnownDevices(&filter, timeout, &list.list)
                                                            : bt_->Inquire(&filter, timeout, &list.list);
    if (code != 0) return E_CNX_FAILED;
    for (std::size_t i = 0; i < list.count(); ++i) found.push_back(Describe(list.list->entries[i]));
    return E_CNX_SUCCESS;
}

uint32_t CBTDriver::StopEnum() {
    if (!bt_) return E_CNX_INVALID_POINTER;
    return bt_->StopInquiry() != 0 ? E_CNX_FAILED : E_CNX_SUCCESS;
}

uint32_t CBTDriver::AttachDevice(CnxDeviceDesc& record, const uint8_t* btPart) {
    if (!bt_) return E_CNX_FAILED;
    IBtConnection* connection = bt_->Connect(&record, btPart);
    // Status 9 counts as a failed connection. The record is marked attached, with reserved set to
    // 1, after this test, and DetachDevice takes the mark back once its own call has not returned
    // 9.
    if (!connection || connection->Status() == 9) return E_CNX_FAILED;
    record.linkType = CNX_LINK_BLUETOOTH;
    record.reserved = 1;
    return E_CNX_SUCCESS;
}

uint32_t CBTDriver::DetachDevice(CnxDeviceDesc& record) {
    if (!bt_) return E_CNX_INVALID_POINTER;
    if (bt_->Disconnect(&record) == 9) return E_CNX_FAILED;
    record.reserved = 0;
    record.linkType = 0;
    return E_CNX_SUCCESS;
}

uint32_t CBTDriver::SendData(const CnxDeviceDesc& handle, const uint8_t* buffer, uint32_t length, uint32_t& sent) {
    if (!bt_) return E_CNX_INVALID_POINTER;
    return MapStatus(bt_->Send(&handle, buffer, length, &sent));
}

uint32_t CBTDriver::ReceiveData(const CnxDeviceDesc& handle, uint8_t* buffer, uint32_t size, uint32_t& received,
                                uint32_t timeoutMs) {
    if (!bt_) return E_CNX_INVALID_POINTER;
    return MapStatus(bt_->Receive(&handle, buffer, size, &received, timeoutMs));
}

uint32_t CBTDriver::GetStatistics(const CnxDeviceDesc& handle, CnxStatistics& stats) {
    if (!bt_) return E_CNX_INVALID_POINTER;
    return MapStatus(bt_->GetStatistics(&handle, &stats));
}

}  // namespace halvo
