/*
 * Pins down how the scenario parser of the simulated USB device reads settings and how it words
 * its errors. The first test also checks defaults and the interface path; the second runs a table
 * of bad texts, each with its full message.
 */
#include <gtest/gtest.h>

#include "simulators/SimVustik/Scenario.h"
#include "simulators/SimVustik/SimVustik.h"
#include "testsupport/TestEnv.h"

using namespace vorm::simvustik;

TEST(Scenario, ReadsEverySetting) {
    // Version and vanish-on are hexadecimal without a prefix, size-mb and the delay decimal; the
    // comment behind none must not end up in the value.
    const Scenario s = parseScenario(
        "# a device that answers badly\n"
        "serial ABC\nversion 1f03\nreadback one-byte\nvanish-on 80\nswitch two\nfilesystem none  # blank\n"
        "size-mb 8\narrival-delay-ms 250\nvolume-id stick\nvolume-flags no-medium not-usb\n"
        "existing a\nexisting b not-removable\n");
    EXPECT_EQ(s.serial, "ABC");
    EXPECT_EQ(s.version, 0x1f03);
    EXPECT_EQ(s.readBack, ReadBack::OneByte);
    EXPECT_EQ(s.vanishOn, 0x80);
    EXPECT_EQ(s.switchOutcome, SwitchOutcome::Two);
    EXPECT_EQ(s.fileSystem, "none");
    EXPECT_EQ(s.sizeMb, 8u);
    EXPECT_EQ(s.arrivalDelayMs, 250u);
    EXPECT_EQ(s.volumeId, "stick");
    EXPECT_EQ(s.volumeFlags, (std::vector<std::string>{"no-medium", "not-usb"}));
    // ASSERT stops the test here, so existing[1] is never read from a shorter list.
    ASSERT_EQ(s.existing.size(), 2u);
    EXPECT_EQ(s.existing[1].flags, std::vector<std::string>{"not-removable"});
    // Text without any setting is valid.
    const Scenario defaults = parseScenario("");
    EXPECT_EQ(defaults.fileSystem, "FAT16");
    EXPECT_EQ(defaults.readBack, ReadBack::Ok);
    EXPECT_EQ(devicePath("SIM0001"), "\\\\?\\USB#VID_0CA0&PID_2000#SIM0001#{E5BC9C9F-F809-4CFB-B1A7-B9CB6913BA16}");
}

TEST(Scenario, NamesTheLineOfABadSetting) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"colour blue\n", "scenario line 1: unknown key \"colour\""},
        {"\nsize-mb 0\n", "scenario line 2: bad number \"0\""},
        {"size-mb 12x\n", "scenario line 1: bad number \"12x\""},
        {"version -1\n", "scenario line 1: bad number \"-1\""},
        {"readback maybe\n", "scenario line 1: bad readback \"maybe\""},
        {"vanish-on 81\n", "scenario line 1: bad command \"81\""},
        {"volume-id ../up\n", "scenario line 1: bad volume id \"../up\""},
        {"existing .hidden\n", "scenario line 1: bad volume id \".hidden\""},
        {"volume-flags broken\n", "scenario line 1: unknown volume flag \"broken\""},
        {"serial a/b\n", "scenario line 1: bad serial \"a/b\""},
        {"serial\n", "scenario line 1: serial needs a value"},
        {"switch two three\n", "scenario line 1: unexpected \"three\""},
    };
    // All rows share this check, so the text is printed to show which one failed.
    for (const auto& c : cases) EXPECT_EQ(vormtest::failureOf([&] { parseScenario(c.text); }), c.error) << c.text;
}
