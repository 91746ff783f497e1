#pragma once
// A private network namespace for the tests that make the program join the module group: the test
// program enters it before its first test (a user namespace too where that is needed), turns
// multicast on on its loopback and routes the multicast range there. Nothing of it reaches a real
// network. Where namespaces are refused, the tests skip with the reason.
#include <string>
#include <vector>

namespace vormtest {

// Empty when this process lives in its private namespace; else why it could not enter one.
const std::string& privateNetworkRefusal();

// Runs ip from iproute2 with the arguments; true when it exits with 0.
bool runIp(const std::vector<std::string>& arguments);

// Adds address/8 to the namespace's loopback.
bool addLoopbackAddress(const std::string& address);

}  // namespace vormtest

// In a test body: skip unless the private namespace is there.
#define VORM_REQUIRE_PRIVATE_NETWORK()                                                        \
    do {                                                                                      \
        if (!::vormtest::privateNetworkRefusal().empty())                                     \
            GTEST_SKIP() << "no private network namespace: " << ::vormtest::privateNetworkRefusal(); \
    } while (false)
