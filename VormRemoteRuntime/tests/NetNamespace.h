#pragma once
// A private network namespace for the tests and benchmarks that make the program join the module
// group: the process enters it while it has one thread (a user namespace too where that is
// needed), turns multicast on on its loopback and routes the multicast range there. Nothing of it
// reaches a real network. Where namespaces are refused, the tests skip with the reason.
#include <string>
#include <vector>

namespace vormtest {

// Enters the namespace; empty when done, else why it could not. Call it while the process has
// one thread only.
std::string enterPrivateNetwork();

// In a test program: empty when the program entered its namespace before its first test.
const std::string& privateNetworkRefusal();

// Runs ip from iproute2 with the arguments; true when it exits with 0.
bool runIp(const std::vector<std::string>& arguments);

// Adds address/8 to the namespace's loopback.
bool addLoopbackAddress(const std::string& address);

}  // namespace vormtest

// In a test body: skip unless the private namespace is there.
#define VORM_REQUIRE_PRIVATE_NETWORK()                                                               \
    do {                                                                                             \
        if (!::vormtest::privateNetworkRefusal().empty())                                            \
            GTEST_SKIP() << "no private network namespace: " << ::vormtest::privateNetworkRefusal(); \
    } while (false)
