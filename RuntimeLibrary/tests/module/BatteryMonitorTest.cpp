// The battery monitor against a scripted interface: what it reports, and that it never hangs or
// ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "RuntimeLibrary/BatteryMonitor.h"
#include "testsupport/TestEnv.h"

using vorm::BatteryMonitor;

namespace {

// A short poll lets a whole script run through in a few milliseconds.
constexpr std::chrono::milliseconds FastPoll{1};

// Voltages read in turn (nullopt: the read fails); the last entry repeats.
class ScriptedInterface : public ComInterface::DefaultInterface {
public:
    explicit ScriptedInterface(std::vector<std::optional<uint32_t>> script) : script_(std::move(script)) {}
    void ActivateDoIP() override {}
    void DeactivateDoIP() override {}
    bool IsDoIPActive() override { return false; }
    COtxValue GetProperties() override { return COtxMap(); }
    uint32_t GetBatteryVoltage() override {
        std::lock_guard held(lock_);
        // Past the end, the index stays on the last entry. The script needs at least one entry, as
        // size() - 1 would wrap around for an empty one.
        const std::optional<uint32_t> next = script_[std::min(reads_, script_.size() - 1)];
        // Counted before the throw, so a failed reading also moves the script on; otherwise the
        // first nullopt would repeat forever.
        ++reads_;
        if (!next) throw std::runtime_error("no reading");
        return *next;
    }
    std::size_t reads() {
        std::lock_guard held(lock_);
        return reads_;
    }

private:
    std::mutex lock_;
    std::vector<std::optional<uint32_t>> script_;
    std::size_t reads_ = 0;
};

struct Reports {
    std::mutex lock;
    std::vector<uint32_t> voltages;
    // The returned function keeps a pointer to this object, so a Reports must stay alive until its
    // monitor has stopped.
    BatteryMonitor::Report sink() {
        return [this](uint32_t v) {
            std::lock_guard held(lock);
            voltages.push_back(v);
        };
    }
    std::vector<uint32_t> taken() {
        std::lock_guard held(lock);
        return voltages;
    }
};

// Runs a monitor over the script until every entry was read twice over, then stops it.
std::vector<uint32_t> monitorScript(const std::vector<std::optional<uint32_t>>& script) {
    auto interface = std::make_shared<ScriptedInterface>(script);
    Reports reports;
    BatteryMonitor monitor(250, FastPoll);
    monitor.Start(interface, reports.sink());
    // The script plus two more readings of its last entry, which leaves room for the last entry's
    // report before Stop().
    EXPECT_TRUE(vormtest::waitFor([&] { return interface->reads() >= script.size() + 2; }));
    monitor.Stop();
    return reports.taken();
}

TEST(BatteryMonitor, ReportsTheFirstReadingAndChangesPastTheThreshold) {
    // Each reading is compared with the last one reported, not the last one read. 12100 is 100
    // from 12000 and stays silent, 12260 is 260 away and is reported, 12010 is exactly 250 from
    // 12260 and stays silent, and 12009 is 251 away and is reported.
    EXPECT_EQ(monitorScript({12000, 12100, 12260, 12260, 12010, 12009}), (std::vector<uint32_t>{12000, 12260, 12009}));
}

TEST(BatteryMonitor, ComparesAnyThirtyTwoBitReading) {
    constexpr uint32_t top = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(monitorScript({top, 0x80000000u, 0x80000000u + 251, 0}),
              (std::vector<uint32_t>{top, 0x80000000u, 0x80000000u + 251, 0}));
    // The limit itself is no change, in either direction. The two middle NothingReported rows show
    // that this value is compared like a reading of 2147483647: 250 above it is no change, 251 is.
    const struct {
        int64_t last;
        uint32_t voltage;
        bool changed;
    } cases[] = {
        {BatteryMonitor::NothingReported, 0, true},
        {BatteryMonitor::NothingReported, top, true},
        {BatteryMonitor::NothingReported, 2147483647u + 250u, false},
        {BatteryMonitor::NothingReported, 2147483647u + 251u, true},
        {12000, 12250, false},
        {12000, 11750, false},
        {12000, 11749, true},
        {0, top, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatteryMonitor::Changed(c.last, c.voltage, 250), c.changed) << c.last << " " << c.voltage;
}

TEST(BatteryMonitor, FailedReadingsAreSkipped) {
    EXPECT_EQ(monitorScript({std::nullopt, 12000, std::nullopt, 13000}), (std::vector<uint32_t>{12000, 13000}));
}

TEST(BatteryMonitor, AFailingReportDoesNotEndTheMonitor) {
    // Steps of 1000 exceed the threshold of 250, so three reports are due; reaching the third
    // shows that the monitor survived two throws.
    auto interface = std::make_shared<ScriptedInterface>(std::vector<std::optional<uint32_t>>{12000, 13000, 14000});
    std::atomic<int> calls{0};
    BatteryMonitor monitor(250, FastPoll);
    monitor.Start(interface, [&](uint32_t) {
        ++calls;
        throw std::runtime_error("No host interface");
    });
    EXPECT_TRUE(vormtest::waitFor([&] { return calls >= 3; }));
    monitor.Stop();
}

TEST(BatteryMonitor, WithoutAnInterfaceNothingIsRead) {
    Reports reports;
    BatteryMonitor monitor(250, std::chrono::seconds(3));
    monitor.Start(nullptr, reports.sink());
    monitor.Stop();
    EXPECT_FALSE(monitor.Running());
    EXPECT_TRUE(reports.taken().empty());
}

TEST(BatteryMonitor, StartWhileRunningAndStopTwiceNeverHang) {
    auto interface = std::make_shared<ScriptedInterface>(std::vector<std::optional<uint32_t>>{12000});
    Reports reports;
    BatteryMonitor monitor(250, std::chrono::seconds(3));
    monitor.Start(interface, reports.sink());
    monitor.Start(interface, reports.sink());  // restarts
    EXPECT_TRUE(monitor.Running());
    EXPECT_TRUE(vormtest::waitFor([&] { return !reports.taken().empty(); }));
    monitor.Stop();
    monitor.Stop();
    EXPECT_FALSE(monitor.Running());
    // A stop right after the start ends the monitor at once, with at most one reading.
    for (int i = 0; i < 20; ++i) {
        // A Stop() that sat out the three-second poll would stretch these 20 rounds to about a
        // minute.
        BatteryMonitor quick(250, std::chrono::seconds(3));
        Reports few;
        quick.Start(interface, few.sink());
        // few is declared after quick and so is destroyed first; the monitor has to be stopped
        // before that.
        quick.Stop();
        // Zero is allowed too, since the stop may come before the first reading.
        EXPECT_LE(few.taken().size(), 1u);
    }
}

}  // namespace
