// The look-ups of the modes over a browser fed in this process: a name waits for its exact module
// and settles for a contained one only at the end of the time; a list gathers for the whole time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "VormRemoteRuntime/ModuleDiscovery.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace RemoteRuntime;
using VormUtil::LombaBrowser;
using Clock = std::chrono::steady_clock;

constexpr uint32_t Sender2 = 0x7f000002;  // 127.0.0.2
constexpr uint32_t Sender3 = 0x7f000003;
constexpr std::chrono::milliseconds Short{300};
// Far beyond any wait for an announcement made at once, even on a busy machine.
constexpr std::chrono::seconds Long{60};

void announce(LombaBrowser& browser, uint32_t key, uint32_t sender = Sender2) {
    std::vector<uint8_t> bytes(33, 0);
    for (int i = 0; i < 4; ++i) bytes[9 + i] = static_cast<uint8_t>(key >> (8 * i));
    browser.onAnnouncement(sender, bytes.data(), bytes.size());
}

TEST(ModuleLookUp, TheExactModuleWinsOverAContainedOneHeardBeforeIt) {
    LombaBrowser browser;
    announce(browser, 2345);
    std::thread late([&] { announce(browser, 12345, Sender3); });
    const auto started = Clock::now();
    const auto module = lookUpModule(browser, "12345", Long);
    const auto took = Clock::now() - started;
    late.join();
    EXPECT_EQ(module->name(), "12345");
    EXPECT_EQ(module->address(), "127.0.0.3");
    EXPECT_LT(took, Long);  // as soon as it was heard, not at the end of the time
}

TEST(ModuleLookUp, WithoutTheExactModuleTheLongestContainedOneIsTakenAtTheEnd) {
    const struct {
        std::vector<uint32_t> heard;
        const char* asked;
        const char* found;
    } cases[] = {
        {{2345}, "12345", "2345"},
        {{12, 123, 45}, "x1234", "123"},
        {{45}, "9", "Module not found"},
        {{}, "1", "Module not found"},
    };
    for (const auto& c : cases) {
        LombaBrowser browser;
        for (uint32_t key : c.heard) announce(browser, key);
        const auto started = Clock::now();
        std::string found;
        try {
            found = lookUpModule(browser, c.asked, Short)->name();
        } catch (const std::exception& e) {
            found = e.what();
        }
        EXPECT_EQ(found, c.found) << c.asked;
        EXPECT_GE(Clock::now() - started, Short) << c.asked;
    }
}

TEST(ModuleLookUp, TheListIsTakenAtTheEndOfTheTime) {
    LombaBrowser browser;
    announce(browser, 777);
    announce(browser, 12);
    const auto started = Clock::now();
    EXPECT_EQ(lookUpModules(browser, Short), (std::vector<std::string>{"12", "777"}));
    EXPECT_GE(Clock::now() - started, Short);

    LombaBrowser silent;
    EXPECT_EQ(vormtest::failureOf([&] { lookUpModules(silent, Short); }), "No modules detected");
}

}  // namespace
