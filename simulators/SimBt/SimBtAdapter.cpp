// A simulated Bluetooth adapter library: a world of devices read from the scenario file named by
// HALVO_BT_SIM_SCENARIO, connections that echo or answer by script, and a control interface for
// tests (drop a connection, set the next transfer status, hold the disconnection reports back, read
// what the adapter was given). Built as both adapters and as variants lacking "OpenBtManager" or
// "CloseBtManager".
//
// Scenario lines: "device <address, 12 hex digits> <class of device, 6 hex digits> <name>",
// "known <address>" (a device the adapter knows without inquiry), "inquiry_ms <n>", "null_list"
// (searches give a list without entries but with their count), "script <request hex> <reply hex>"
// (the data path: with any script line a connection answers a send equal to a request with its
// reply and anything else with nothing; without one it echoes), "connect_ms <n>" (the first
// connection waits up to n ms, and fails unreported when its device is dropped meanwhile),
// "drop <request hex>" (a send equal to the request drops its connection, as SimBt_Disconnect
// does). With HALVO_BT_SIM_RECORD set, each search appends "timeout <n>" and each send
// "send <bytes hex>" to that file, and each reported disconnection "disconnected" once its callback
// has returned. With HALVO_BT_SIM_DROP_FILE set, every connection is dropped once that file exists
// (looked for every 10 ms).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "simulators/SimBt/SimBtControl.h"
#include "platform/btmanager/IBtManager.h"
#include "platform/text/Hex.h"

namespace {

using Address = std::vector<uint8_t>;

// Pairs of hex digits; a last lone digit is ignored.
std::vector<uint8_t> parseBytes(const std::string& hex) {
    const auto bytes = vorm::text::hexBytes(std::string_view(hex).substr(0, hex.size() & ~std::size_t{1}));
    if (!bytes) throw std::runtime_error("not hex bytes: " + hex);
    return *bytes;
}

Address parseAddress(const std::string& hex) {
    Address out = parseBytes(hex);
    out.resize(6);
    return out;
}

Address addressOf(const void* record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    return Address(bytes, bytes + 6);
}

struct SimDevice {
    Address address;
    uint8_t cod[3] = {};
    std::string name;
};

class Connection : public IBtConnection {
public:
    int Status() override { return 0; }
    std::deque<uint8_t> echo;  // what the device sends back
};

class SimManager final : public IBtManager {
public:
    explicit SimManager(BtEventCallback onDisconnect) : onDisconnect_(onDisconnect) {
        if (const char* path = std::getenv("HALVO_BT_SIM_SCENARIO")) Load(path);
        events_ = std::thread([this] { EventLoop(); });
    }
    ~SimManager() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        events_.join();
    }

    int IsAvailable() override { return 1; }
    int Inquire(const CnxDeviceFilter*, uint8_t timeout, BtDeviceList** out) override {
        Record("timeout " + std::to_string(timeout));
        {
            std::unique_lock guard(lock_);
            ++stats_.inquiries;
            stats_.lastTimeout = timeout;
            stopInquiry_ = false;
            changed_.wait_for(guard, std::chrono::milliseconds(inquiryMs_), [&] { return stopInquiry_ || stopping_; });
        }
        return List(devices_, out);
    }
    int GetKnownDevices(const CnxDeviceFilter*, uint8_t timeout, BtDeviceList** out) override {
        Record("timeout " + std::to_string(timeout));
        std::lock_guard guard(lock_);
        ++stats_.knownSearches;
        stats_.lastTimeout = timeout;
        return List(KnownDevices(), out);
    }
    int StopInquiry() override {
        {
            std::lock_guard guard(lock_);
            stopInquiry_ = true;
        }
        changed_.notify_all();
        return 0;
    }
    IBtConnection* Connect(const CnxDeviceDesc* device, const uint8_t* btPart) override {
        std::unique_lock guard(lock_);
        std::memcpy(stats_.lastLinkPart, btPart, sizeof stats_.lastLinkPart);
        ++stats_.connects;
        const Address address = addressOf(device);
        if (connectMs_ > 0) {
            const int wait = std::exchange(connectMs_, 0);
            const std::size_t dropsBefore = dropCount_;
            connecting_.insert(address);
            const bool failed = changed_.wait_for(guard, std::chrono::milliseconds(wait),
                                                  [&] { return stopping_ || dropCount_ != dropsBefore; });
            connecting_.erase(address);
            if (failed) return nullptr;
        }
        auto& connection = connections_[address];
        connection = std::make_unique<Connection>();
        return connection.get();
    }
    int Disconnect(const CnxDeviceDesc* device) override {
        std::lock_guard guard(lock_);
        if (TakeStatus() == 9) return 9;
        return connections_.erase(addressOf(device)) ? 0 : 9;
    }
    int Send(const CnxDeviceDesc* handle, const uint8_t* buffer, uint32_t length, uint32_t* sent) override {
        std::unique_lock guard(lock_);
        *sent = 0;
        if (int status = TakeStatus(); status != 0) return status;
        auto at = connections_.find(addressOf(handle));
        if (at == connections_.end()) return 5;
        const std::vector<uint8_t> request(buffer, buffer + length);
        Record("send " + vorm::text::hexText(request, true));
        if (dropRequests_.count(request)) {
            guard.unlock();
            Drop(addressOf(handle));
            *sent = length;
            return 0;
        }
        if (script_.empty()) {
            at->second->echo.insert(at->second->echo.end(), request.begin(), request.end());
        } else if (auto reply = script_.find(request); reply != script_.end()) {
            at->second->echo.insert(at->second->echo.end(), reply->second.begin(), reply->second.end());
        }
        *sent = length;
        changed_.notify_all();
        return 0;
    }
    int Receive(const CnxDeviceDesc* handle, uint8_t* buffer, uint32_t size, uint32_t* received,
                uint32_t timeoutMs) override {
        std::unique_lock guard(lock_);
        *received = 0;
        if (int status = TakeStatus(); status != 0) return status;
        const Address address = addressOf(handle);
        changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            auto at = connections_.find(address);
            return at == connections_.end() || at->second->echo.size() >= size;
        });
        auto at = connections_.find(address);
        if (at == connections_.end()) return 5;
        if (at->second->echo.size() < size) return 0;
        std::copy_n(at->second->echo.begin(), size, buffer);
        at->second->echo.erase(at->second->echo.begin(), at->second->echo.begin() + size);
        *received = size;
        return 0;
    }
    int GetStatistics(const CnxDeviceDesc* handle, CnxStatistics* stats) override {
        std::lock_guard guard(lock_);
        if (!connections_.count(addressOf(handle))) return 5;
        const int32_t rssi = -42;
        std::memcpy(stats, &rssi, sizeof rssi);
        return 0;
    }
    int GetDeviceList(BtDeviceList** out) override {
        std::lock_guard guard(lock_);
        return List(KnownDevices(), out);
    }
    void SetLogInformationMethod(BtLogCallback) override {}
    void SetLogWarningMethod(BtLogCallback) override {}
    void SetLogErrorMethod(BtLogCallback) override {}
    void SetLogCriticalMethod(BtLogCallback) override {}
    void SetLogFrameInformationMethod(BtLogCallback) override {}

    // A drop while the device's connection is being made fails that attempt and is not reported:
    // only a connection that was made is reported gone. A drop of a device without either is
    // reported, as an adapter may report any device.
    void Drop(const Address& address) {
        {
            std::lock_guard guard(lock_);
            if (connections_.erase(address) || !connecting_.count(address)) drops_.push_back(address);
            ++dropCount_;
        }
        changed_.notify_all();
    }
    void HoldReports(bool hold) {
        {
            std::lock_guard guard(lock_);
            holdReports_ = hold;
        }
        changed_.notify_all();
    }
    void SetNextStatus(int status) {
        std::lock_guard guard(lock_);
        nextStatus_ = status;
    }
    SimBtStats Stats() {
        std::lock_guard guard(lock_);
        return stats_;
    }

private:
    void Load(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "device") {
                SimDevice d;
                std::string address, cod;
                words >> address >> cod;
                d.address = parseAddress(address);
                const Address codBytes = parseAddress(cod);
                std::memcpy(d.cod, codBytes.data(), 3);
                std::getline(words >> std::ws, d.name);
                devices_.push_back(d);
            } else if (kind == "known") {
                std::string address;
                words >> address;
                known_.insert(parseAddress(address));
            } else if (kind == "inquiry_ms") {
                words >> inquiryMs_;
            } else if (kind == "null_list") {
                nullList_ = true;
            } else if (kind == "script") {
                std::string request, reply;
                words >> request >> reply;
                script_[parseBytes(request)] = parseBytes(reply);
            } else if (kind == "connect_ms") {
                words >> connectMs_;
            } else if (kind == "drop") {
                std::string request;
                words >> request;
                dropRequests_.insert(parseBytes(request));
            }
        }
    }
    std::vector<SimDevice> KnownDevices() const {
        std::vector<SimDevice> out;
        for (const auto& d : devices_)
            if (known_.count(d.address)) out.push_back(d);
        return out;
    }
    static void Record(const std::string& line) {
        if (const char* path = std::getenv("HALVO_BT_SIM_RECORD")) std::ofstream(path, std::ios::app) << line << "\n";
    }
    int List(const std::vector<SimDevice>& devices, BtDeviceList** out) const {
        auto* list = static_cast<BtDeviceList*>(std::calloc(1, sizeof(BtDeviceList)));
        list->count = static_cast<uint32_t>(devices.size());
        if (!devices.empty() && !nullList_)
            list->entries = static_cast<BtDeviceEntry*>(std::calloc(devices.size(), sizeof(BtDeviceEntry)));
        for (std::size_t i = 0; list->entries && i < devices.size(); ++i) {
            BtDeviceEntry& e = list->entries[i];
            std::memcpy(e.address, devices[i].address.data(), 6);
            std::memcpy(e.cod, devices[i].cod, 3);
            // Names of 128 characters or more fill the field without a terminator.
            for (std::size_t c = 0; c < devices[i].name.size() && c < 128; ++c)
                e.name[c] = static_cast<unsigned char>(devices[i].name[c]);
        }
        *out = list;
        return 0;
    }
    int TakeStatus() {
        const int status = nextStatus_;
        nextStatus_ = 0;
        return status;
    }
    bool ReportDue() const { return !drops_.empty() && !holdReports_; }
    // Disconnections are reported from the adapter's own thread.
    void EventLoop() {
        const char* dropFile = std::getenv("HALVO_BT_SIM_DROP_FILE");
        std::unique_lock guard(lock_);
        for (;;) {
            if (dropFile) {
                changed_.wait_for(guard, std::chrono::milliseconds(10), [&] { return stopping_ || ReportDue(); });
                if (!connections_.empty() && std::ifstream(dropFile)) {
                    for (const auto& [address, connection] : connections_) drops_.push_back(address);
                    dropCount_ += connections_.size();
                    connections_.clear();
                }
            } else {
                changed_.wait(guard, [&] { return stopping_ || ReportDue(); });
            }
            if (stopping_) return;
            if (!ReportDue()) continue;
            Address address = drops_.front();
            drops_.pop_front();
            guard.unlock();
            onDisconnect_(address.data());
            Record("disconnected");
            guard.lock();
            ++stats_.disconnectsReported;
        }
    }

    BtEventCallback onDisconnect_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<SimDevice> devices_;
    std::set<Address> known_;
    int inquiryMs_ = 0;
    bool stopInquiry_ = false;
    bool nullList_ = false;
    bool stopping_ = false;
    std::map<Address, std::unique_ptr<Connection>> connections_;
    std::deque<Address> drops_;
    bool holdReports_ = false;
    std::set<Address> connecting_;  // connections waiting out connect_ms
    std::size_t dropCount_ = 0;
    int connectMs_ = 0;
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> script_;  // request -> reply
    std::set<std::vector<uint8_t>> dropRequests_;
    int nextStatus_ = 0;
    SimBtStats stats_{};
    std::thread events_;
};

SimManager* current = nullptr;

}  // namespace

extern "C" {

#ifndef SIMBT_WITHOUT_OPEN
// A scenario that cannot be read opens no manager: the reason goes to standard error.
__attribute__((visibility("default"))) IBtManager* OpenBtManager(BtEventCallback onDisconnect) {
    try {
        current = new SimManager(onDisconnect);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SimBt: scenario refused: %s\n", e.what());
        return nullptr;
    }
    return current;
}
#endif

#ifndef SIMBT_WITHOUT_CLOSE
__attribute__((visibility("default"))) void CloseBtManager(IBtManager* manager) {
    if (manager == current) current = nullptr;
    delete static_cast<SimManager*>(manager);
}
#endif

__attribute__((visibility("default"))) void SimBt_Disconnect(const uint8_t* address) {
    if (current) current->Drop(addressOf(address));
}

__attribute__((visibility("default"))) void SimBt_HoldReports(int hold) {
    if (current) current->HoldReports(hold != 0);
}

__attribute__((visibility("default"))) void SimBt_SetNextStatus(int status) {
    if (current) current->SetNextStatus(status);
}

__attribute__((visibility("default"))) SimBtStats SimBt_Stats() { return current ? current->Stats() : SimBtStats{}; }

}  // extern "C"
