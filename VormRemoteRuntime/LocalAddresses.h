#pragma once
// The computer's own IPv4 addresses.
#include <string>
#include <vector>

namespace RemoteRuntime {

// Dotted IPv4 addresses of every interface that is up, the loopback included, in the system's
// order; empty when the interfaces cannot be read.
std::vector<std::string> localIPv4Addresses();

}  // namespace RemoteRuntime
