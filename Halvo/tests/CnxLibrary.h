#pragma once
// The built libHalvo.so loaded as a caller loads it, its CNX functions bound by name, and a
// recorder of the device events its clients hear.
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/cnx.h"

namespace halvotest {

struct Cnx {
#define HALVO_FN(name) decltype(&::name) name = bind<decltype(&::name)>(#name)
    // The built library, or a copy of it laid out elsewhere.
    explicit Cnx(const char* path = HALVO_LIBRARY) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    void* handle;
    template <typename F>
    F bind(const char* name) {
        if (!handle) throw std::runtime_error(::dlerror());
        auto f = reinterpret_cast<F>(::dlsym(handle, name));
        if (!f) throw std::runtime_error(std::string("missing ") + name);
        return f;
    }
    HALVO_FN(CNX_Init);
    HALVO_FN(CNX_End);
    HALVO_FN(CNX_EndClient);
    HALVO_FN(CNX_EnumDevice);
    HALVO_FN(CNX_EnumFilteredDevice);
    HALVO_FN(CNX_EnumFilteredDevice2);
    HALVO_FN(CNX_EnumFilteredDeviceByIds);
    HALVO_FN(CNX_EnumFilteredDeviceByIds2);
    HALVO_FN(CNX_FreeDeviceList);
    HALVO_FN(CNX_StopEnum);
    HALVO_FN(CNX_AttachDevice);
    HALVO_FN(CNX_DetachDevice);
    HALVO_FN(CNX_SendData);
    HALVO_FN(CNX_ReceiveData);
    HALVO_FN(CNX_GetLinkState);
    HALVO_FN(CNX_GetStatistics);
    HALVO_FN(CNX_GetDate);
    HALVO_FN(CNX_SetLogInformationMethod);
    HALVO_FN(CNX_SetLogWarningMethod);
    HALVO_FN(CNX_SetLogErrorMethod);
    HALVO_FN(CNX_SetLogCriticalMethod);
    HALVO_FN(CNX_SetLogFrameInformationMethod);
    HALVO_FN(CnxStatusToString);
#undef HALVO_FN
    static Cnx& get() {
        static Cnx cnx;
        return cnx;
    }
};

struct Event {
    uint8_t slot;
    uint32_t event;
    uint32_t linkType;
    std::thread::id thread;
};

// Events per client callback (two clients: First and Second).
class Events {
public:
    static Events& of(int client) {
        static Events events[2];
        return events[client];
    }
    void add(const CnxDeviceDesc* d, uint32_t event, uint32_t linkType) {
        {
            std::lock_guard guard(lock_);
            list_.push_back({d->id[5], event, linkType, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }
    std::vector<Event> snapshot() {
        std::lock_guard guard(lock_);
        return list_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        list_.clear();
    }
    // Waits until an event of that kind for that slot was heard.
    bool waitFor(uint8_t slot, uint32_t event, int timeoutMs = 10000) { return waitForAny(slot, {event}, timeoutMs); }
    // Waits until an event of one of those kinds for that slot was heard.
    bool waitForAny(uint8_t slot, std::initializer_list<uint32_t> events, int timeoutMs = 10000) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto& e : list_)
                for (uint32_t event : events)
                    if (e.slot == slot && e.event == event) return true;
            return false;
        });
    }

    // Waits until at least count events for that slot were heard.
    bool waitForCount(uint8_t slot, std::size_t count, int timeoutMs = 10000) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t heard = 0;
            for (auto& e : list_) heard += e.slot == slot ? 1 : 0;
            return heard >= count;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> list_;
};

inline void firstClient(const CnxDeviceDesc* d, uint32_t event, uint32_t linkType) {
    Events::of(0).add(d, event, linkType);
}
inline void secondClient(const CnxDeviceDesc* d, uint32_t event, uint32_t linkType) {
    Events::of(1).add(d, event, linkType);
}

// Sends one byte and waits for its echo.
inline bool echoes(Cnx& cnx, CnxDeviceDesc* handle, uint8_t byte) {
    uint32_t sent = 0, received = 0;
    uint8_t back = 0;
    return cnx.CNX_SendData(handle, &byte, 1, &sent) == 0 && sent == 1 &&
           cnx.CNX_ReceiveData(handle, &back, 1, &received, 5000) == 0 && received == 1 && back == byte;
}

inline CnxClientParams clientParams(CnxDeviceEventCallback callback) {
    CnxClientParams params{};
    params.clientId = reinterpret_cast<uintptr_t>(callback);
    std::snprintf(params.link.usbName, sizeof params.link.usbName, "SND0:");
    return params;
}

}  // namespace halvotest
