// The exported CNX functions: argument checks in their fixed order, then the device manager. No
// exception leaves an export (10). Device lists handed out are tracked, so a foreign or freed list
// is refused (3) and never touched; handle records stay readable until the library is unloaded.
#include <ace/Date_Time.h>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "Halvo/DeviceManager.h"
#include "Halvo/cnx.h"

using halvo::CDeviceManager;

namespace {

// Null stands for not initialised. The CNX_Init that finds it null creates it, and it is destroyed
// once its last client has left.
std::unique_ptr<CDeviceManager> manager;

std::mutex recordsLock;
// Owns the records behind the handles given to clients. Each record is allocated on its own, so
// its address stays fixed while the deque grows, and a detach leaves its entry in place.
std::deque<std::unique_ptr<CnxDeviceDesc>> handleRecords;
// Holds addresses only and owns nothing. A pointer from a client is compared with these before it
// is read.
std::set<const CnxDeviceList*> listsHandedOut;

// CNX_Init copies these slots, but only the first client's copy reaches the Bluetooth driver, when
// it starts. A callback set after that takes effect with the next start.
CnxLogCallback logSlots[5] = {};
std::mutex logLock;

// Passes the body's status through unchanged. Whatever the body throws, such as an allocation
// failure while a list is built, becomes a status here, and the locks the body held are released
// by unwinding first.
template <typename F>
uint32_t guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return E_CNX_FAILED;
    }
}

// Copies the entries to a heap array that the list owns until releaseList deletes both. An empty
// result gives a list with count 0, not a null pointer.
CnxDeviceList* newList(const std::vector<CnxDeviceDesc>& entries) {
    auto list = std::make_unique<CnxDeviceList>();
    list->count = static_cast<uint32_t>(entries.size());
    if (!entries.empty()) {
        list->devices = new CnxDeviceDesc[entries.size()];
        std::memcpy(list->devices, entries.data(), entries.size() * sizeof(CnxDeviceDesc));
    }
    std::lock_guard guard(recordsLock);
    // The list is registered before its pointer is returned, so a client can free it at once and
    // releaseList will know it.
    listsHandedOut.insert(list.get());
    return list.release();
}

// Releases a list handed out earlier; false (untouched) for any other pointer.
bool releaseList(CnxDeviceList* list) {
    {
        std::lock_guard guard(recordsLock);
        // Test and removal are one step under the lock: when two threads free the same list, only
        // one sees a count of 1 and goes on to delete. The address is compared, never
        // dereferenced, until it is known.
        if (listsHandedOut.erase(list) == 0) return false;
    }
    delete[] list->devices;
    delete list;
    return true;
}

bool knownList(const CnxDeviceList* list) {
    std::lock_guard guard(recordsLock);
    return listsHandedOut.count(list) != 0;
}

// The first callback stored in a slot stays. With A stored, a call with B returns A and changes
// nothing, and null does not clear A either. In an empty slot, B is stored and returned.
CnxLogCallback setLogSlot(int slot, CnxLogCallback callback) {
    std::lock_guard guard(logLock);
    if (logSlots[slot]) return logSlots[slot];
    logSlots[slot] = callback;
    return callback;
}

// Writes the highest byte first whatever the host's byte order: 0x12345678 becomes 12 34 56 78, as
// k = 0 shifts by 24 and k = 3 by 0. The manager's filter relies on this order, since it compares
// the bytes at the end of each array.
void toBytes(uint32_t id, uint8_t (&bytes)[4]) {
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(id >> (24 - 8 * k));
}

}  // namespace

extern "C" {

// The client id is the address of the client's event callback, which is why 0 is refused. The
// first call creates the manager and starts the drivers; later calls add a client to the same
// manager.
uint32_t CNX_Init(CnxClientParams* params) {
    return guarded([&]() -> uint32_t {
        if (!params || params->clientId == 0) return E_CNX_INVALID_POINTER;
        if (!manager) {
            try {
                manager = std::make_unique<CDeviceManager>();
            } catch (const std::bad_alloc&) {
                // Caught here, ahead of the handler in guarded, so lack of memory for the manager
                // gives this status instead of E_CNX_FAILED.
                return E_CNX_INVALID_POINTER;
            }
        }
        halvo::BtLogCallbacks logs;
        {
            std::lock_guard guard(logLock);
            std::copy(std::begin(logSlots), std::end(logSlots), logs.slots);
        }
        const uint32_t code = manager->AddClient(params->clientId, params->link, logs);
        // A client that is already registered must leave here too, or the clean-up below would
        // undo its earlier registration.
        if (code == E_CNX_SUCCESS || code == E_CNX_ALREADY_INIT) return code;
        bool lastGone = false;
        // AddClient enters the client before it starts the drivers, so a failed start leaves it in
        // the list. It is taken out again, and if no other client remains the manager goes as
        // well, so that the next call starts afresh.
        manager->RemoveClient(params->clientId, lastGone);
        if (lastGone) manager.reset();
        return code;
    });
}

// Removes one client, or every client when the id is 0.
uint32_t CNX_EndClient(uintptr_t clientId) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (halvo::InClientCallback()) return E_CNX_FAILED;  // the manager would end under its caller
        bool lastGone = false;
        const uint32_t code = manager->RemoveClient(clientId, lastGone);
        // RemoveClient leaves the manager marked as ending once the last client is gone, so it
        // cannot serve again and a later CNX_Init needs a new one.
        if (lastGone) manager.reset();
        return code;
    });
}

uint32_t CNX_End(void) { return CNX_EndClient(0); }

// The value already in *list is overwritten without being read, so an earlier list must be freed
// by the caller first. A timeout of 60 is accepted and 61 refused.
uint32_t CNX_EnumDevice(const CnxDeviceFilter* filter, uint8_t timeout, CnxDeviceList** list) {
    return guarded([&]() -> uint32_t {
        if (timeout > 60) return E_CNX_INVALID_ARGUMENT;
        if (!filter || !list) return E_CNX_INVALID_POINTER;
        if (!manager) return E_CNX_NOT_INIT;
        *list = nullptr;
        std::vector<CnxDeviceDesc> result;
        const uint32_t code = manager->Enumerate(*filter, timeout, result);
        if (code != E_CNX_SUCCESS) return code;
        *list = newList(result);
        return E_CNX_SUCCESS;
    });
}

// *list goes in and out. It must hold null or a list handed out earlier, whose devices then limit
// the search. Once the checks have passed, the old list is released even if the search fails, and
// *list is then null. When a check refuses the call, the old list still belongs to the caller.
uint32_t CNX_EnumFilteredDevice2(const CnxDeviceFilter* filter, const uint8_t* vendorId, const uint8_t* productId,
                                 uint8_t timeout, CnxDeviceList** list) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!filter || !list || !vendorId || !productId) return E_CNX_INVALID_POINTER;
        if (timeout > 60) return E_CNX_INVALID_ARGUMENT;
        std::vector<CnxDeviceDesc> previous;
        if (*list) {
            if (!knownList(*list)) return E_CNX_INVALID_POINTER;
            previous.assign((*list)->devices, (*list)->devices + (*list)->count);
        }
        std::vector<CnxDeviceDesc> result;
        const uint32_t code = manager->EnumerateFiltered(*filter, vendorId, productId, timeout, previous, result);
        if (*list) releaseList(*list);
        *list = nullptr;
        if (code != E_CNX_SUCCESS) return code;
        *list = newList(result);
        return E_CNX_SUCCESS;
    });
}

// The unnamed argument has no effect on the result.
uint32_t CNX_EnumFilteredDevice(const CnxDeviceFilter* filter, const uint8_t* vendorId, const uint8_t* productId,
                                uint32_t, uint8_t timeout, CnxDeviceList** list) {
    return CNX_EnumFilteredDevice2(filter, vendorId, productId, timeout, list);
}

uint32_t CNX_EnumFilteredDeviceByIds2(const CnxDeviceFilter* filter, uint32_t vendorId, uint32_t productId,
                                      uint8_t timeout, CnxDeviceList** list) {
    uint8_t vendor[4], product[4];
    toBytes(vendorId, vendor);
    toBytes(productId, product);
    return CNX_EnumFilteredDevice2(filter, vendor, product, timeout, list);
}

uint32_t CNX_EnumFilteredDeviceByIds(const CnxDeviceFilter* filter, uint32_t vendorId, uint32_t productId, uint32_t,
                                     uint8_t timeout, CnxDeviceList** list) {
    return CNX_EnumFilteredDeviceByIds2(filter, vendorId, productId, timeout, list);
}

// Lists have to be freed while a manager exists; without one the call is refused and the list
// stays allocated.
uint32_t CNX_FreeDeviceList(CnxDeviceList* list) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!list) return E_CNX_INVALID_POINTER;
        return releaseList(list) ? E_CNX_SUCCESS : E_CNX_INVALID_POINTER;
    });
}

uint32_t CNX_StopEnum(void) {
    return guarded([&]() -> uint32_t { return manager ? manager->StopEnum() : uint32_t{E_CNX_NOT_INIT}; });
}

// Only the id of the given device is used to find it. The handle is published after the attach
// succeeded and belongs to the library, so clients must not free it.
uint32_t CNX_AttachDevice(const CnxDeviceDesc* device, uint32_t mode, const CnxLinkParams* params,
                          CnxDeviceDesc** handleOut) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!device || !params || !handleOut) return E_CNX_INVALID_POINTER;
        *handleOut = nullptr;
        auto record = std::make_unique<CnxDeviceDesc>();
        std::memcpy(record->id, device->id, 6);
        const uint32_t code = manager->Attach(*device, mode, *params, *record);
        if (code != E_CNX_SUCCESS) return code;
        std::lock_guard guard(recordsLock);
        handleRecords.push_back(std::move(record));
        *handleOut = handleRecords.back().get();
        return E_CNX_SUCCESS;
    });
}

uint32_t CNX_DetachDevice(const CnxDeviceDesc* handle) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!handle) return E_CNX_INVALID_POINTER;
        return manager->Detach(*handle);
    });
}

uint32_t CNX_SendData(const CnxDeviceDesc* handle, const uint8_t* buffer, uint32_t length, uint32_t* sentOut) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!buffer || !sentOut || !handle) return E_CNX_INVALID_POINTER;
        // Lengths from 1 to 6000 pass; 0 and 6001 are refused before *sentOut is cleared.
        if (length == 0 || length > 6000) return E_CNX_INVALID_ARGUMENT;
        *sentOut = 0;
        return manager->SendData(*handle, buffer, length, *sentOut);
    });
}

uint32_t CNX_ReceiveData(const CnxDeviceDesc* handle, uint8_t* buffer, uint32_t size, uint32_t* receivedOut,
                         uint32_t timeoutMs) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!buffer || !receivedOut || !handle) return E_CNX_INVALID_POINTER;
        *receivedOut = 0;
        return manager->ReceiveData(*handle, buffer, size, *receivedOut, timeoutMs);
    });
}

uint32_t CNX_GetLinkState(const CnxDeviceDesc* handle, int32_t linkType, uint32_t* stateOut) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!handle || !stateOut) return E_CNX_INVALID_POINTER;
        return manager->GetLinkState(*handle, linkType, *stateOut);
    });
}

uint32_t CNX_GetStatistics(const CnxDeviceDesc* handle, CnxStatistics* stats) {
    return guarded([&]() -> uint32_t {
        if (!manager) return E_CNX_NOT_INIT;
        if (!handle || !stats) return E_CNX_INVALID_POINTER;
        return manager->GetStatistics(*handle, *stats);
    });
}

void CNX_GetDate(CnxDate* date) {
    if (!date) return;
    // ACE reads the local time once, in the constructor, so the fields below all belong to the
    // same instant.
    const ACE_Date_Time now;
    date->day = static_cast<int32_t>(now.day());
    date->month = static_cast<int32_t>(now.month());
    date->year = static_cast<int32_t>(now.year());
    date->hour = static_cast<int32_t>(now.hour());
    date->minute = static_cast<int32_t>(now.minute());
    date->second = static_cast<int32_t>(now.second());
    date->microsecond = static_cast<int32_t>(now.microsec());
    date->weekday = static_cast<int32_t>(now.weekday());
}

CnxLogCallback CNX_SetLogInformationMethod(CnxLogCallback callback) { return setLogSlot(0, callback); }
CnxLogCallback CNX_SetLogWarningMethod(CnxLogCallback callback) { return setLogSlot(1, callback); }
CnxLogCallback CNX_SetLogErrorMethod(CnxLogCallback callback) { return setLogSlot(2, callback); }
CnxLogCallback CNX_SetLogCriticalMethod(CnxLogCallback callback) { return setLogSlot(3, callback); }
CnxLogCallback CNX_SetLogFrameInformationMethod(CnxLogCallback callback) { return setLogSlot(4, callback); }

const char* CnxStatusToString(int32_t code) {
    // Indexed by the status value, so the order must follow the numbers: 3 gives
    // "E_CNX_INVALID_POINTER" and 10 gives "E_CNX_FAILED". The bounds check below keeps -1 and 11
    // out of the table.
    static const char* const names[] = {"E_CNX_SUCCESS",
                                        "E_CNX_ALREADY_INIT",
                                        "E_CNX_NOT_INIT",
                                        "E_CNX_INVALID_POINTER",
                                        "E_CNX_INVALID_ARGUMENT",
                                        "E_CNX_NO_RESERVED_DEV",
                                        "E_CNX_NO_CONNECTED_DEVICE",
                                        "E_CNX_RES_NOT_POSSIBLE",
                                        "E_CNX_ALREADY_RESERVED",
                                        "E_CNX_TRANSFERT_DISCONNECTED",
                                        "E_CNX_FAILED"};
    return code >= 0 && code <= 10 ? names[code] : "Unknown error code";
}

}  // extern "C"
