/*
 * Accepts TCP connections on one acceptor thread and hands each to a detached thread, which either
 * echoes bytes or speaks the extension protocol with scripted answers. The constructor opens the
 * listener and the stop eventfd before it starts the acceptor, because the loop polls both.
 * Connection threads hold the scenario through a shared_ptr to const and no pointer to the server,
 * so they can outlive it. Destruction signals the eventfd and joins the acceptor.
 */
#include "simulators/SimVciModule/ModuleServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "extension/CommandInterfaceImpl.h"
#include "extension/MessageInterfaceImpl.h"
#include "simulators/SimVciModule/ScriptedAnswers.h"
#include "util/CCommFd.h"
#include "util/SocketSupport.h"

namespace vorm::simvci {

namespace {

// The text comes from errno, so call this directly after the failed system call.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Most bytes a deferred echo holds before it sends them back.
constexpr std::size_t MaxDeferred = std::size_t(64) << 20;

// Copies every byte read back to the peer until it closes, at the scenario's pace; "defer" holds
// them until the input ends. With "hold" the connection then stays open, silent, until the
// process ends; with "stall" it does so as soon as the given number of bytes has been taken.
void echo(const Scenario& scenario, VormUtil::CComm& channel) {
    std::vector<char> buffer(scenario.echoChunk);
    std::string held;
    const auto sendHeld = [&] {
        channel.writeAll(static_cast<uint32_t>(held.size()), held.data());
        held.clear();
    };
    uint64_t taken = 0;
    try {
        for (;;) {
            // Checked before the read, so a limit of 0 stalls without taking a byte. The default
            // of UINT64_MAX is out of practical reach.
            if (taken >= scenario.echoStallAfter) {
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            }
            // Capping the request keeps the echo from taking more than the limit. With a limit of
            // 100000 and a chunk of 16384, six full reads take 98304 bytes and the seventh asks
            // for at most 1696.
            const uint64_t room = std::min<uint64_t>(buffer.size(), scenario.echoStallAfter - taken);
            // Nothing here tests n for the end of the input: the loop is left only by an
            // exception, which is swallowed so that the held bytes can still be sent.
            const int32_t n = channel.read(static_cast<uint32_t>(room), buffer.data());
            taken += static_cast<uint64_t>(n);
            if (scenario.echoDeferred) {
                held.append(buffer.data(), static_cast<std::size_t>(n));
                // Tested after the append, so held can pass the limit by up to one chunk less a
                // byte before it is sent and emptied.
                if (held.size() >= MaxDeferred) sendHeld();
            } else {
                channel.writeAll(static_cast<uint32_t>(n), buffer.data());
            }
            if (scenario.echoPauseMillis > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(scenario.echoPauseMillis));
        }
    } catch (const std::exception&) {
    }
    try {
        if (!held.empty()) sendHeld();
    } catch (const std::exception&) {
    }
    while (scenario.echoHold) std::this_thread::sleep_for(std::chrono::hours(1));
}

void speakProtocol(const std::shared_ptr<const Scenario>& scenario, const std::shared_ptr<VormUtil::CComm>& channel,
                   int socket) {
    auto messages = std::make_shared<vormextension::MessageInterfaceImpl>(channel);
    auto commands = std::make_shared<vormextension::CommandInterfaceImpl>(messages);
    // Closed with a linger time of 0, the socket sends a reset in place of its orderly end.
    const auto reset = [socket, weakChannel = std::weak_ptr<VormUtil::CComm>(channel)] {
        // Once the channel is gone or disconnected, the descriptor number may already belong to
        // another connection, so the socket option must not be set.
        const auto channel = weakChannel.lock();
        if (!channel || !channel->isConnected()) return;
        // The option belongs to the socket, not to one descriptor, so it also covers the duplicate
        // that the channel writes through.
        const linger abort{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        channel->disconnect();
    };
    auto answers = std::make_shared<ScriptedAnswers>(scenario, commands, channel, reset);
    // Names are registered before the receive loop starts, so the first request already finds its
    // object.
    for (const std::string& name : answers->SupportedCommands()) commands->registerObject(name, answers);
    std::shared_ptr<vormextension::CommandInterface> link = commands;
    messages->receiveRequests(link);
    commands->shutdown();
}

// Takes over the socket: until the channel exists, a failure here has to close it by hand.
void serve(const std::shared_ptr<const Scenario>& scenario, int socket) {
    // The channel closes both descriptors, so the writing side is a second descriptor.
    const int writeSide = ::dup(socket);
    if (writeSide < 0) {
        ::close(socket);
        return;
    }
    auto channel = std::make_shared<VormUtil::CCommFd>(socket, writeSide);
    // An exception that left the thread's function would terminate the whole process, so it is
    // logged here and ends just this connection.
    try {
        if (scenario->echo) {
            channel->connect();
            echo(*scenario, *channel);
        } else {  // the receive loop connects the channel
            speakProtocol(scenario, channel, socket);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connection ended: %s\n", e.what());
    }
}

}  // namespace

ModuleServer::ModuleServer(const Scenario& scenario) : scenario_(std::make_shared<const Scenario>(scenario)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (listener_.get() < 0) fail("socket");
    // Lets bind succeed while old connections on the port are still in TIME_WAIT, as after a quick
    // restart.
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Network byte order: 1415 is 0x0587 and is stored as the bytes 05 87. The address below is
    // stored unconverted, so resolveIPv4 has to deliver it in that order.
    address.sin_port = htons(scenario_->port);
    address.sin_addr.s_addr = VormUtil::socketsupport::resolveIPv4(scenario_->address);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) fail("bind");
    if (::listen(listener_.get(), 16) < 0) fail("listen");
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (stop_.get() < 0) fail("eventfd");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ModuleServer::~ModuleServer() {
    const uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) < 0) std::perror("stop");
    // The loop uses both descriptors until it returns, so the join must come before the members
    // are destroyed; destroying a joinable thread would also terminate the process.
    acceptor_.join();
}

void ModuleServer::acceptLoop() {
    for (;;) {
        pollfd waits[2] = {{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop event is looked at first, so a connection that is ready at the same moment is
        // no longer accepted.
        if (waits[0].revents) return;
        const int socket = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Sends small frames at once instead of holding them back until earlier data is
        // acknowledged.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([scenario = scenario_, socket] { serve(scenario, socket); }).detach();
    }
}

}  // namespace vorm::simvci
