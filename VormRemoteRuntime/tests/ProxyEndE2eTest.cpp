// How proxy mode ends: the built VormRemoteRuntime between a test's pipes and a simulated echo
// module in the private network namespace.
#include <chrono>
#include <random>
#include <string>

#include "VormRemoteRuntime/tests/RemoteFixture.h"

namespace {

using namespace vormtest;

constexpr std::chrono::seconds Generous{120};

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(20261216);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Empty when equal, else where they part.
std::string differenceOf(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return "expected " + std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ", first difference at " + std::to_string(at);
}

TEST_F(RemoteRuntimeTest, ProxyDeliversEveryByteToASlowModuleAndBackAfterItsInputEnds) {
    // The module takes 16 KiB every 2 ms, so most of the input is still on its way when the
    // program's input ends.
    const auto m = module("127.0.0.2", "12345", "echo\npace 16384 2\n");
    auto program = start({"-m12345"});
    const std::string sent = randomBytes(5000000);
    program->write(sent);
    program->closeInput();

    const std::string echoed = program->outputOf(sent.size() + 1, Generous);  // until the output ends
    EXPECT_EQ(differenceOf(sent, echoed), "") << logText();
    EXPECT_EQ(program->waitForExit(Generous), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Remote end closed"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

TEST_F(RemoteRuntimeTest, ProxyWaitsForASlowModuleToTakeItsInputBeforeAnswering) {
    // The module takes 4 KiB every 20 ms and answers nothing until its input has ended: long after
    // the program's input ended, and silent far beyond the grace period, it is still taking bytes
    // the proxy's kernel holds for it.
    const auto m = module("127.0.0.2", "12345", "echo\npace 4096 20\ndefer\n");
    auto program = start({"-m12345"});
    const std::string sent = randomBytes(2000000);
    program->write(sent);
    program->closeInput();

    const std::string echoed = program->outputOf(sent.size() + 1, Generous);  // until the output ends
    EXPECT_EQ(differenceOf(sent, echoed), "") << logText();
    EXPECT_EQ(program->waitForExit(Generous), 0);
}

TEST_F(RemoteRuntimeTest, ProxyEndsWhenTheModuleStaysSilentAfterItsInputEnded) {
    // The module echoes, then keeps the connection open without a word once its input has ended.
    const auto m = module("127.0.0.2", "12345", "echo\nhold\n");
    auto program = start({"-m12345"});
    program->write("last words");
    ASSERT_EQ(program->outputOf(10), "last words");
    program->closeInput();

    EXPECT_EQ(program->waitForExit(Generous), 0);
    EXPECT_EQ(program->outputOf(11), "last words");
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Cancelled"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

}  // namespace
