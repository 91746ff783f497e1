/*
 * Sends UDP multicast announcements for simulated modules from one background thread. The
 * constructor opens a channel per module, and run then alternates between sendOnce and a timed
 * wait until the destructor sets stopping_. mutex_ guards only that flag; the sender list is
 * filled before the thread starts and not changed afterwards.
 */
#include "simulators/SimVciModule/Announcer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>

#include "util/SocketSupport.h"

namespace vorm::simvci {

namespace {

constexpr const char* Group = "225.1.1.1";
constexpr int32_t GroupPort = 8194;
constexpr std::size_t AnnouncementLength = 33;
constexpr std::size_t KeyOffset = 9;

}  // namespace

std::vector<uint8_t> announcement(uint32_t key) {
    std::vector<uint8_t> bytes(AnnouncementLength, 0);
    const char head[] = "SIMVCI01";
    for (std::size_t i = 0; i + 1 < sizeof head; ++i) bytes[i] = static_cast<uint8_t>(head[i]);
    // Lowest byte first: key 0x01020304 puts 04 03 02 01 at offsets 9 to 12. Offset 8 keeps its
    // zero, and the bytes after the key hold their own index.
    for (int i = 0; i < 4; ++i) bytes[KeyOffset + i] = static_cast<uint8_t>(key >> (8 * i));
    for (std::size_t i = KeyOffset + 4; i < AnnouncementLength; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

Announcer::Announcer(const Scenario& scenario) : scenario_(scenario) {
    std::vector<ModuleIdentity> modules{{scenario.address, scenario.key}};
    modules.insert(modules.end(), scenario.further.begin(), scenario.further.end());
    for (const ModuleIdentity& module : modules) {
        auto channel = std::make_shared<VormUtil::CCommUDP>(module.address, 0, Group, GroupPort);
        channel->connect();
        in_addr interface {};
        interface.s_addr = VormUtil::socketsupport::resolveIPv4(module.address);
        channel->setOption(IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        const uint8_t ttl = 0;
        channel->setOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        senders_.push_back({channel, module.key});
    }
    // Started last, once the senders are complete. A period of 0 starts no thread, so nothing is
    // announced.
    if (scenario_.periodMillis > 0) thread_ = std::thread([this] { run(); });
}

Announcer::~Announcer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Announcer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        sendOnce();
        lock.lock();
        // The predicate ends the wait as soon as the destructor sets the flag, and catches a flag
        // set while sendOnce ran unlocked.
        wake_.wait_for(lock, std::chrono::milliseconds(scenario_.periodMillis), [this] { return stopping_; });
    }
}

void Announcer::sendOnce() {
    for (const Sender& sender : senders_) {
        // Caught per module: a failed send skips the rest of that module's round, and the next
        // module still gets its turn.
        try {
            for (uint32_t length : scenario_.junkLengths) {
                const std::vector<uint8_t> junk(length, 0x5a);
                sender.channel->rawWrite(length, junk.data());  // write() refuses an empty datagram
            }
            const std::vector<uint8_t> bytes = announcement(sender.key);
            sender.channel->write(static_cast<uint32_t>(bytes.size()), bytes.data());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "announcement not sent: %s\n", e.what());
        }
    }
}

}  // namespace vorm::simvci
