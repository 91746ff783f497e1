// Detection on an injected clock against the simulated device: every failing attempt polls again,
// 2000 ms apart, until 180 s have passed, and no volume is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Flaskor/Detection.h"
#include "Flaskor/FlaskorLibrary.h"
#include "Flaskor/tests/SimVustikRun.h"

using namespace std::chrono;
using flaskortest::logText;
using flaskortest::SimVustikRun;

namespace {

// Time passes only through pauses and waits that end without what they waited for; such a wait
// blocks for real at most cap.
class FakeClock : public flaskor::Clock {
public:
    explicit FakeClock(milliseconds cap = seconds(2)) : cap_(cap) {}
    steady_clock::time_point now() override { return now_; }
    void sleepFor(milliseconds pause) override {
        pauses.push_back(pause);
        pauseTimes.push_back(now_ - steady_clock::time_point());
        now_ += pause;
    }
    bool waitFor(milliseconds limit, const std::function<bool(milliseconds)>& wait) override {
        waitEnds.push_back(now_ + limit - steady_clock::time_point());
        const bool came = wait(std::min(limit, cap_));
        if (!came) now_ += limit;
        return came;
    }

    std::vector<milliseconds> pauses;
    std::vector<steady_clock::duration> pauseTimes;
    std::vector<steady_clock::duration> waitEnds;  // when each wait would end at the latest

private:
    milliseconds cap_;
    steady_clock::time_point now_{};
};

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct FailingCase {
    const char* name;
    const char* scenario;
    bool devicePolledAgain;  // the device stays, so every attempt reaches it
    const char* logLine;     // a line every attempt that reached the device writes
    std::size_t minAttempts = 2;
    milliseconds realWait = seconds(2);  // how long a wait that fails blocks for real
};

class FailingDetection : public testing::TestWithParam<FailingCase> {};

}  // namespace

TEST_P(FailingDetection, PollsEveryTwoSecondsUntilTheLimitAndKeepsNoVolume) {
    const FailingCase& c = GetParam();
    FakeClock clock(c.realWait);
    flaskor::FlaskorLibrary library(clock);
    SimVustikRun sim(c.scenario);
    EXPECT_FALSE(library.detectUSBDevice(300));
    EXPECT_EQ(library.getVolumePath(), "");

    const std::string log = logText();
    EXPECT_EQ(count(log, "USB disk drive found"), 0u) << log;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    const std::size_t attempts = count(log, "getUSB_SDDrive start \n");
    EXPECT_GE(attempts, c.minAttempts);
    EXPECT_EQ(count(log, "retRes 0 duration "), attempts);
    ASSERT_EQ(clock.pauses.size(), attempts);
    EXPECT_TRUE(
        std::all_of(clock.pauses.begin(), clock.pauses.end(), [](milliseconds p) { return p == milliseconds(2000); }));
    // The last attempt started before the limit, and no wait reached past it.
    EXPECT_LT(clock.pauseTimes.back(), seconds(180));
    EXPECT_GE(clock.now() - steady_clock::time_point(), seconds(180));
    for (const auto end : clock.waitEnds) EXPECT_LE(end, seconds(180));
    if (c.minAttempts == 1) {
        // A wait for a volume that never comes ends exactly with the detection's time.
        EXPECT_EQ(std::count(clock.waitEnds.begin(), clock.waitEnds.end(), seconds(180)), 1);
    }
    if (c.devicePolledAgain) {
        // The device records each command it receives, also one the library stopped waiting for.
        EXPECT_TRUE(vormtest::waitFor([&] { return count(sim.record(), "83 04\n") == attempts; })) << sim.record();
    }
    EXPECT_NE(log.find("retRes 0 uNbPowerOn 300 \n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingDetection,
    testing::Values(
        FailingCase{"WrongReadBack", "readback wrong\n", true, "Fail to set power on value to Vustik device! \n"},
        FailingCase{"EmptyReply", "readback empty\n", true, "Fail to set power on value to Vustik device! \n"},
        FailingCase{"OneByteReply", "readback one-byte\n", true, "Fail to set power on value to Vustik device! \n"},
        FailingCase{"NoReply", "readback none\n", true, "Fail to set power on value to Vustik device! \n", 2,
                    milliseconds(100)},
        // The wait for the volume takes what remains of the time.
        FailingCase{"SwitchWithoutVolume", "switch none\n", false, "waitReconnection failure \n", 1, milliseconds(300)},
        FailingCase{"TwoVolumesAtOnce", "switch two\n", false, "several new volumes, none taken \n"},
        FailingCase{"VolumeWithoutMedium", "volume-flags no-medium\n", false, "buildRemovableDeviceList size : 0 \n"},
        FailingCase{"VolumeNotOnUsb", "volume-flags not-usb\n", false, "buildRemovableDeviceList size : 0 \n"},
        FailingCase{"DeviceGoneMidExchange", "vanish-on 83\n", false, "Fail to detect Vustik device! \n"}),
    [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

TEST(Detection, WithoutADeviceFailsAfterTheLimitWithoutTouchingAnything) {
    FakeClock clock;
    flaskor::FlaskorLibrary library(clock);
    vormtest::TempDir empty;
    std::filesystem::create_directories(empty / "devices");
    std::filesystem::create_directories(empty / "volumes");
    ::setenv("VORM_USB_SIM_DIR", empty.path().c_str(), 1);
    EXPECT_FALSE(library.detectUSBDevice(1));
    ::unsetenv("VORM_USB_SIM_DIR");
    EXPECT_EQ(clock.pauses.size(), 90u);
    EXPECT_EQ(count(logText(), "  Fail to retrieve USB device.\n"), 90u);
}

TEST(Detection, ASlowArrivalIsWaitedFor) {
    flaskor::SteadyClock clock;
    flaskor::FlaskorLibrary library(clock);
    SimVustikRun sim("arrival-delay-ms 1500\nfilesystem FAT32\n");
    EXPECT_TRUE(library.detectUSBDevice(256));
    EXPECT_EQ(sim.record(), "84\n82 04 00\n83 04\n80\n");
    EXPECT_EQ(library.getVolumePath(), sim.volumePath("vustik"));
}

TEST(Detection, WithoutTheListingBeforeTheSwitchTheDeviceIsNeverSwitched) {
    FakeClock clock;
    flaskor::FlaskorLibrary library(clock);
    SimVustikRun sim;
    std::filesystem::remove(sim.volumes());
    EXPECT_FALSE(library.detectUSBDevice(3));
    // The device may read the last command after the library has given up on its answer.
    EXPECT_TRUE(vormtest::waitFor([&] { return count(sim.record(), "84\n") == 90u; })) << sim.record();
    const std::string record = sim.record();
    EXPECT_EQ(count(record, "80\n"), 0u);
    EXPECT_FALSE(sim.deviceGone());
}
