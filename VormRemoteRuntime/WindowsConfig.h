#pragma once
// The network change watch of proxy mode: while it lives, every change of the computer's IPv4
// address table stops and starts the process's module browser, so that its group memberships
// follow the local addresses. The proxy's channels are not touched.
//
// One watcher thread waits on a NETLINK_ROUTE socket subscribed to the IPv4 address groups and on
// a stop descriptor. A watch that cannot be set up is logged and tried again after 1 s.
#include <future>

#include "platform/fd/UniqueFd.h"

namespace RemoteRuntime {

class NetworkConfig {
public:
    // Starts the watcher thread; without a stop descriptor there is no watch (logged).
    NetworkConfig();
    // Stops the watcher and waits until it has returned.
    virtual ~NetworkConfig();
    NetworkConfig(const NetworkConfig&) = delete;
    NetworkConfig& operator=(const NetworkConfig&) = delete;

private:
    void waitForConfigChange();

    std::future<void> watcher_;
    vorm::platform::UniqueFd stop_;  // eventfd, written once by the destructor
};

}  // namespace RemoteRuntime
