// The module browser in this process: the announcement handler, the name look-up, ageing, and
// discovery of simulated modules in the private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "VormRemoteRuntime/LombaBrowser.h"
#include "VormRemoteRuntime/tests/NetNamespace.h"
#include "VormRemoteRuntime/tests/ProgramProcess.h"
#include "outside/Skarn/CLog.h"
#include "testsupport/TestEnv.h"
#include "util/TimerSet.h"

using VormUtil::LombaBrowser;

namespace {

// The first octet sits in the highest byte.
constexpr uint32_t Sender2 = 0x7f000002;  // 127.0.0.2
constexpr uint32_t Sender3 = 0x7f000003;

// Puts the key at bytes 9 to 12, lowest byte first: 12345 is 0x3039 and gives 39 30 00 00. The
// other bytes are filler. The bound on the index lets short lengths work: length 12 gets three key
// bytes, length 9 or less none.
std::vector<uint8_t> announcementOf(uint32_t key, std::size_t length = 33) {
    std::vector<uint8_t> bytes(length, 0xee);
    for (std::size_t i = 0; i < 4 && 9 + i < length; ++i) bytes[9 + i] = static_cast<uint8_t>(key >> (8 * i));
    return bytes;
}

void announce(LombaBrowser& browser, uint32_t key, uint32_t sender = Sender2, std::size_t length = 33) {
    const auto bytes = announcementOf(key, length);
    browser.onAnnouncement(sender, bytes.data(), bytes.size());
}

TEST(LombaBrowser, TakesAnnouncementsOf33To1500BytesByTheirFirst33) {
    LombaBrowser browser;
    // 32 is one byte too short and 1501 one too long; none of these lengths may add a module.
    for (std::size_t length : {0, 1, 12, 32, 1501, 9000}) announce(browser, 7, Sender2, length);
    EXPECT_TRUE(browser.getModules().empty());
    announce(browser, 12345, Sender2, 34);
    // Key 0 is a valid module, and 1500 bytes is still accepted.
    announce(browser, 0);
    announce(browser, 4294967295u, Sender2, 1500);
    EXPECT_EQ(browser.getModules(), (std::vector<std::string>{"0", "12345", "4294967295"}));
    const auto module = browser.getModule("12345");
    EXPECT_EQ(module->address(), "127.0.0.2");
    EXPECT_EQ(module->port(), 1415);
    // Index 32 is the last of the 33 bytes that count, so the announcement is kept to its end.
    EXPECT_EQ(module->announcement()[32], 0xee);
}

TEST(LombaBrowser, OneKeyFromTwoSendersIsOneModuleAtTheFirstAddress) {
    LombaBrowser browser;
    announce(browser, 777, Sender2);
    announce(browser, 777, Sender3);
    EXPECT_EQ(browser.getModules(), std::vector<std::string>{"777"});
    EXPECT_EQ(browser.getModule("777")->address(), "127.0.0.2");
}

// "x1234" contains both 12 and 123, and the longer one wins. "4599" contains 45 and 99, equally
// long, and 45 is expected. "9" finds nothing: the module name must lie within the asked text, and
// 99 does not lie within "9".
TEST(LombaBrowser, ExactNameWinsThenTheLongestContainedName) {
    LombaBrowser browser;
    for (uint32_t key : {12, 123, 45, 99}) announce(browser, key);
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {
        {"123", "123"}, {"12", "12"}, {"x1234", "123"}, {"module 12 or 45", "12"}, {"4599", "45"}, {"9", "not found"},
    };
    for (const auto& c : cases) {
        std::string found = "not found";
        try {
            // getModule throws when no name fits, and found then keeps its first value.
            found = browser.getModule(c.asked)->name();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Module not found");
        }
        EXPECT_EQ(found, c.found) << c.asked;
    }
}

TEST(LombaBrowser, ASilentModuleIsDroppedAtTheThirdTick) {
    LombaBrowser browser;
    // The ticks are made by calling onTimer by hand, so ageing is tested without waiting for real
    // time.
    VormUtil::Timer timer(&browser, 1, LombaBrowser::TickMicros, VormUtil::TimerSet::getDefault());
    announce(browser, 5);
    announce(browser, 6);
    EXPECT_TRUE(browser.onTimer(timer));
    announce(browser, 6);  // heard again: its age starts over
    EXPECT_TRUE(browser.onTimer(timer));
    EXPECT_EQ(browser.getModules().size(), 2u);
    // Third tick for 5, which has been silent since before the first. Module 6 was heard after the
    // first tick, so this is only its second.
    EXPECT_TRUE(browser.onTimer(timer));
    EXPECT_EQ(browser.getModules(), std::vector<std::string>{"6"});
}

TEST(LombaBrowser, HoldsAtMost4096ModulesAndLogsDropsOncePerTick) {
    vormtest::TempDir temp;
    const auto logFile = temp.path() / "browser.log";
    ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, logFile.string(), Vorm::CLog::OpenMode::Replace));
    // Counts the drop messages in the log file so far; each call reads the file again.
    const auto drops = [&] {
        const std::string log = vormtest::readFile(logFile);
        std::size_t count = 0;
        for (auto at = log.find("module list full (4096 modules)"); at != std::string::npos;
             at = log.find("module list full", at + 1))
            ++count;
        return count;
    };
    LombaBrowser browser;
    VormUtil::Timer timer(&browser, 1, LombaBrowser::TickMicros, VormUtil::TimerSet::getDefault());
    // Keys 0, 7, 14 up to 28665 are 4096 different modules: the list is exactly full and nothing
    // has been dropped yet.
    for (uint32_t key = 0; key < 4096; ++key) announce(browser, key * 7);
    EXPECT_EQ(browser.getModules().size(), 4096u);
    EXPECT_EQ(drops(), 0u);
    // These keys lie far above the stored ones, so all 3000 are new and refused, yet the log gets
    // one line for the whole period.
    for (uint32_t key = 1; key <= 3000; ++key) announce(browser, 0x80000000u + key);
    EXPECT_EQ(browser.getModules().size(), 4096u);
    EXPECT_EQ(drops(), 1u);
    const auto names = browser.getModules();
    // 2147483649 is 0x80000001, the first key refused above.
    EXPECT_EQ(std::count(names.begin(), names.end(), "2147483649"), 0);
    // The list is ordered by number: sorted as text, 9996 would come after 28665.
    EXPECT_EQ(names.back(), std::to_string(4095 * 7));

    // Known modules stay heard; the next period logs its drops once more.
    EXPECT_TRUE(browser.onTimer(timer));
    // A known key is taken though the list is full: it restarts the age of module 7 but leaves its
    // address. The two new keys after it are refused with one log line between them.
    announce(browser, 7, Sender3);
    announce(browser, 0x90000000u);
    announce(browser, 0x90000001u);
    EXPECT_EQ(drops(), 2u);
    EXPECT_EQ(browser.getModule("7")->address(), "127.0.0.2");

    // Once modules age out, new ones are taken again.
    EXPECT_TRUE(browser.onTimer(timer));
    EXPECT_TRUE(browser.onTimer(timer));
    EXPECT_EQ(browser.getModules(), std::vector<std::string>{"7"});
    announce(browser, 0x90000000u);
    EXPECT_EQ(browser.getModules().size(), 2u);
    Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
}

TEST(LombaBrowser, HearsModulesOnTheNetworkAndDropsOneThatFallsSilent) {
    VORM_REQUIRE_PRIVATE_NETWORK();
    vormtest::addLoopbackAddress("127.0.0.2");
    vormtest::TempDir temp;
    LombaBrowser browser;
    browser.start();
    // The junk lengths 0, 12, 32 and 2000 all lie outside 33 to 1500, so only 4242 may show up in
    // the list.
    auto module = std::make_unique<vormtest::SimulatedModule>(
        temp.path(), "address 127.0.0.2\nkey 4242\nperiod 100\njunk 0 12 32 2000\n");
    ASSERT_TRUE(vormtest::waitFor([&] { return !browser.getModules().empty(); }));
    EXPECT_EQ(browser.getModule("4242")->address(), "127.0.0.2");
    EXPECT_EQ(browser.getModules(), std::vector<std::string>{"4242"});

    module.reset();
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(vormtest::waitFor([&] { return browser.getModules().empty(); }, std::chrono::seconds(30)));
    const auto after = std::chrono::steady_clock::now() - silent;
    // Dropped at the third tick, 4 to 6 s after its last announcement; a late tick on a busy
    // machine may make it a little earlier, never as early as the second tick.
    EXPECT_GE(after, std::chrono::milliseconds(3000));

    // A restart keeps discovery working.
    browser.stop();
    browser.start();
    module = std::make_unique<vormtest::SimulatedModule>(temp.path(), "address 127.0.0.2\nkey 5\nperiod 100\n");
    EXPECT_TRUE(vormtest::waitFor([&] { return browser.getModules() == std::vector<std::string>{"5"}; }));
}

}  // namespace
