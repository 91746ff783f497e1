/*
 * Keeps a live list of modules from their multicast announcements. start opens the socket and a
 * receive thread, which passes each datagram to onAnnouncement; that adds a module to modules_ or
 * resets its age, while onTimer raises the ages and removes old entries. Lookups read the same map
 * under mutex_ and return shared pointers, so a module in use survives its removal. stop joins the
 * receive thread and so must not be called from it.
 */
#include "VormRemoteRuntime/LombaBrowser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

#include "VormRemoteRuntime/LocalAddresses.h"
#include "outside/Skarn/CLog.h"
#include "util/SocketSupport.h"
#include "util/TimerSet.h"

namespace VormUtil {

namespace {

using namespace RemoteRuntime;

// The texts of the reads that lose one datagram only: an empty one and one too long for the buffer.
bool onlyThisDatagramLost(const std::string& error) {
    // Compares message texts, so it must change along with those that CCommUDP::read throws.
    return error == "Remote end closed" || error == "Error: " + std::to_string(EMSGSIZE);
}

}  // namespace

LombaBrowser::LombaBrowser() : timer_(this, 1, TickMicros, TimerSet::getDefault()) {}

LombaBrowser::~LombaBrowser() { stop(); }

void LombaBrowser::start() {
    std::lock_guard lifecycle(lifecycle_);
    if (running()) return;
    auto channel = std::make_shared<CCommUDP>("", AnnouncementPort, "", 0);
    const int32_t on = 1;
    // Has to precede connect, since address reuse only affects a bind that comes after it.
    channel->setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    channel->connect();
    for (const std::string& address : localIPv4Addresses()) {
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = socketsupport::resolveIPv4(ModuleGroup);
        membership.imr_interface.s_addr = socketsupport::resolveIPv4(address);
        try {
            channel->setOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
            VORM_LOG(Vorm::logTRACE, "VormUtil::LombaBrowser::start") << "group joined on " << address;
        } catch (const std::exception& e) {
            VORM_LOG(Vorm::logWARNING, "VormUtil::LombaBrowser::start")
                << "group not joined on " << address << ": " << e.what();
        }
    }
    channel_ = channel;
    // The thread holds its own shared pointer to the channel, so it does not depend on channel_,
    // which stop resets.
    receiver_ = std::thread([this, channel] { receiveLoop(channel); });
    timer_.start();
    std::lock_guard guard(mutex_);
    running_ = true;
}

void LombaBrowser::stop() {
    std::lock_guard lifecycle(lifecycle_);
    if (!running()) return;
    timer_.stop();
    // Disconnecting is what ends receiveLoop; the join after it would otherwise wait for a thread
    // still reading. mutex_ must be free here, because onAnnouncement may need it to finish.
    if (channel_->isConnected()) channel_->disconnect();
    receiver_.join();
    channel_.reset();
    std::lock_guard guard(mutex_);
    running_ = false;
}

bool LombaBrowser::running() const {
    std::lock_guard guard(mutex_);
    return running_;
}

void LombaBrowser::receiveLoop(const std::shared_ptr<CCommUDP>& channel) {
    std::vector<uint8_t> buffer(DatagramBufferSize);
    while (channel->isConnected()) {
        int32_t length = 0;
        try {
            length = channel->read(DatagramBufferSize, buffer.data());
        } catch (const std::exception& e) {
            if (channel->isConnected() && onlyThisDatagramLost(e.what())) continue;
            return;
        }
        uint16_t port = 0;
        uint32_t sender = 0;
        channel->getSender(port, sender);
        onAnnouncement(sender, buffer.data(), static_cast<std::size_t>(length));
    }
}

void LombaBrowser::onAnnouncement(uint32_t sender, const uint8_t* bytes, std::size_t length) {
    if (length < AnnouncementLength || length > DatagramBufferSize) return;
    const uint8_t* k = bytes + ModuleKeyOffset;
    // Bytes 01 02 00 00 give 1 + 512 = 513, so the module is named "513". The top byte is widened
    // first, as shifting it as an int could reach the sign bit.
    const uint32_t key = k[0] | (k[1] << 8) | (k[2] << 16) | (static_cast<uint32_t>(k[3]) << 24);
    bool logDrop = false;
    {
        std::lock_guard guard(mutex_);
        const auto found = modules_.find(key);
        if (found != modules_.end()) {
            // Only the age changes; sender and bytes stay those of the announcement that listed
            // the module.
            found->second->age = 0;
        } else if (modules_.size() < MaxModules) {
            modules_.emplace(key, std::make_shared<LombaModule>(std::to_string(key), sender, bytes));
        } else {
            // Decided under the lock but logged after it, so writing the log does not hold up
            // lookups.
            logDrop = !dropLogged_;
            dropLogged_ = true;
        }
    }
    if (logDrop)
        VORM_LOG(Vorm::logWARNING, "VormUtil::LombaBrowser::onAnnouncement")
            << "module list full (" << MaxModules << " modules): announcements of new modules dropped";
    announced_.post(1);
}

bool LombaBrowser::onTimer(Timer&) {
    std::lock_guard guard(mutex_);
    dropLogged_ = false;
    for (auto it = modules_.begin(); it != modules_.end();) {
        // With MaxAge 2, an age of 0 goes to 1 and 2 and is kept; at 3 the entry is erased.
        if (++it->second->age > MaxAge) {
            it = modules_.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

std::shared_ptr<LombaModule> LombaBrowser::getModule(const std::string& name) {
    std::lock_guard guard(mutex_);
    std::shared_ptr<LombaModule> best;
    for (const auto& [key, module] : modules_) {
        if (module->name() == name) return module;
        // For "VCI 1234" with modules 12 and 1234 listed, both names are contained and the longer
        // 1234 wins.
        if (name.find(module->name()) == std::string::npos) continue;
        if (!best || module->name().size() > best->name().size()) best = module;
    }
    if (!best) throw std::runtime_error(ModuleNotFound);
    return best;
}

std::shared_ptr<LombaModule> LombaBrowser::moduleNamed(const std::string& name) {
    std::lock_guard guard(mutex_);
    for (const auto& [key, module] : modules_) {
        if (module->name() == name) return module;
    }
    return nullptr;
}

std::vector<std::string> LombaBrowser::getModules() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> names;
    for (const auto& [key, module] : modules_) names.push_back(module->name());
    return names;
}

// Converts to microseconds, widening first because an int32_t would overflow above 2147483 ms.
bool LombaBrowser::waitForAnnouncement(int32_t millis) { return announced_.wait(static_cast<int64_t>(millis) * 1000); }

}  // namespace VormUtil
