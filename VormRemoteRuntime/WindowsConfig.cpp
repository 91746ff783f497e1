/*
 * Restarts the module browser from a background thread when the kernel reports an IPv4 address
 * added or removed. The constructor makes the stop descriptor before it starts the thread, because
 * the loop polls that descriptor beside the netlink socket. The destructor writes to the
 * descriptor and waits for the loop to leave.
 */
#include "VormRemoteRuntime/WindowsConfig.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VormRemoteRuntime/ModuleDiscovery.h"
#include "outside/Skarn/CLog.h"

namespace RemoteRuntime {

namespace {

constexpr int RetryMillis = 1000;
const char* const Function = "RemoteRuntime::NetworkConfig::waitForConfigChange";

// A socket that receives the kernel's IPv4 address messages, or -1 with errno set.
int openAddressWatch() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        // close may overwrite errno, and the caller logs the value that bind left.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Reads every queued message; true when one of them adds or removes an address, or when some
// were lost (the table may have changed).
bool addressesChanged(int fd) {
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    // The socket does not block, so the loop ends with an error once the queue is empty. A burst
    // of ten address messages thus gives one true and one restart.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == ENOBUFS) changed = true;
            if (errno == ENOBUFS || errno == EINTR) continue;
            return changed;  // drained
        }
        int length = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
        }
    }
}

// stop and start are caught apart, so start is still tried after a failed stop, and neither
// failure ends the watcher thread.
void restartBrowser() {
    const auto browser = getVCIBrowser();
    try {
        browser->stop();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, Function) << "failed to stop: " << e.what();
    }
    try {
        browser->start();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, Function) << "failed to start: " << e.what();
    }
}

}  // namespace

NetworkConfig::NetworkConfig() : stop_(::eventfd(0, EFD_CLOEXEC)) {
    VORM_LOG(Vorm::logTRACE, "RemoteRuntime::NetworkConfig::NetworkConfig") << "";
    if (stop_.get() < 0) {  // no watch; the proxy runs on without it
        VORM_LOG(Vorm::logWARNING, Function) << "NotifyAddrChange error: " << errno;
        return;
    }
    // Started in the body because watcher_ is declared before stop_: a thread started from the
    // initializer list could read stop_ before it is constructed.
    watcher_ = std::async(std::launch::async, [this] { waitForConfigChange(); });
}

NetworkConfig::~NetworkConfig() {
    VORM_LOG(Vorm::logTRACE, "RemoteRuntime::NetworkConfig::~NetworkConfig") << "";
    if (!watcher_.valid()) return;
    // An eventfd takes 8-byte writes. Nobody reads the value back, so the descriptor stays
    // readable, and a stop written during a browser restart is seen at the next poll.
    const uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    // stop_ is destroyed before watcher_, so the thread must have ended before the members go.
    watcher_.wait();
}

void NetworkConfig::waitForConfigChange() {
    VORM_LOG(Vorm::logTRACE, Function) << "";
    vorm::platform::UniqueFd watch;
    for (;;) {
        int timeout = -1;
        if (watch.get() < 0) {
            watch.reset(openAddressWatch());
            if (watch.get() < 0) {
                VORM_LOG(Vorm::logWARNING, Function) << "NotifyAddrChange error: " << errno;
                timeout = RetryMillis;
            }
        }
        // poll skips negative descriptors: without a watch only a stop or the retry time ends the
        // wait.
        pollfd waits[2] = {{watch.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            VORM_LOG(Vorm::logWARNING, Function) << "Wait Failed, Error: " << errno;
            break;
        }
        // Looked at first, so a stop wins over an address change that is pending too.
        if (waits[1].revents) {
            VORM_LOG(Vorm::logTRACE, Function) << "Cancelled";
            break;
        }
        if (watch.get() >= 0 && waits[0].revents) {
            // poll reports error and hang-up conditions unasked. Without POLLIN there is nothing
            // to read, and a socket kept in that state could end each poll at once.
            if (!(waits[0].revents & POLLIN)) {
                watch.reset();  // set up again on the next round
                continue;
            }
            if (addressesChanged(watch.get())) {
                VORM_LOG(Vorm::logTRACE, Function) << "IP Address table changed..";
                restartBrowser();
                VORM_LOG(Vorm::logTRACE, Function) << "...reset";
            }
        }
    }
    VORM_LOG(Vorm::logTRACE, Function) << "Done";
}

}  // namespace RemoteRuntime
