// Every test of the program runs in the private network namespace, entered before the first test.
#include <gtest/gtest.h>

#include "VormRemoteRuntime/tests/NetNamespace.h"

namespace vormtest {

namespace {

std::string refusal = "not tried";

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { refusal = enterPrivateNetwork(); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

const std::string& privateNetworkRefusal() { return refusal; }

}  // namespace vormtest
