// End to end: the built libFlaskor.so, linked by import and called through IFlaskor, against the
// simulated device in a temp folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Flaskor/IFlaskor.h"
#include "Flaskor/tests/SimVustikRun.h"

using flaskortest::logText;
using flaskortest::SimVustikRun;

namespace {

// The line feeds are dropped but a space before them stays, so expected lines end in a space where
// the log has one. A last piece without a line feed counts as a line too.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The log with the seconds of every "duration" written as N.
std::string withoutDurations(std::string text) {
    // For example " duration 12 " becomes " duration N ". The search goes on one character after
    // the mark just handled, so it cannot find the same one again. When the digits end the text,
    // end is npos and replace stops at the end of the string.
    const std::string mark = " duration ";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const auto digits = at + mark.size();
        const auto end = text.find_first_not_of("0123456789", digits);
        text.replace(digits, end - digits, "N");
    }
    return text;
}

}  // namespace

TEST(Flaskor, DetectsTheDeviceSwitchesItAndKeepsItsNewVolume) {
    CFlaskor library;
    IFlaskor& flaskor = library;
    SimVustikRun sim;
    EXPECT_EQ(flaskor.getVolumePath(), "");
    // 300 is 0x12c, more than a byte holds: the record below shows the low byte 2c (300 - 256 =
    // 44), while the log keeps the full 300.
    ASSERT_TRUE(flaskor.detectUSBDevice(300));
    EXPECT_EQ(sim.record(), "84\n82 04 2c\n83 04\n80\n");
    const std::string volume = sim.volumePath("vustik");
    EXPECT_EQ(flaskor.getVolumePath(), volume);
    EXPECT_EQ(flaskor.getVolumePath_old(), volume);
    EXPECT_TRUE(sim.deviceGone());

    EXPECT_TRUE(flaskor.unlockUSBDevice(true));
    EXPECT_TRUE(flaskor.unlockUSBDevice(false));
    EXPECT_TRUE(flaskor.setPowerOnNumber(300));
    EXPECT_FALSE(flaskor.startTranfert("file.bin"));

    // The time taken differs from run to run, so it is masked before comparing. The expected text
    // is searched as one block, which makes a missing, extra or reordered line in it fail the
    // test.
    const std::string log = withoutDurations(logText());
    const std::string expected =
        "Start detectUSBDevice !! \n"
        "getUSB_SDDrive start \n"
        "detectUSBDevice start \n"
        "detectUSBDevice 1 \n"
        "detectUSBDevice 2 \n"
        "detectUSBDevice 3 \n"
        "detectUSBDevice 4 \n"
        "detectUSBDevice  - success \n"
        "getUSB_SDDrive USB media type \n"
        "buildRemovableDeviceList  ok.\n"
        "getUSB_SDDrive a 0- \n"
        "waitReconnection USB disk drive \n"
        "waitReconnection \n"
        "waitReconnection 2 \n"
        "waitReconnection 3\n"
        "waitReconnection end \n"
        "buildRemovableDeviceList  \n"
        "buildRemovableDeviceList size : 1 \n"
        "check list item : 0 \n"
        "USB disk drive found \n"
        "getUSB_SDDrive 7 \n"
        "retRes 1 duration N \n"
        "retRes 1 \n"
        "volumePath " +
        volume +
        " \n"
        "retRes 1 uNbPowerOn 300 \n"
        "switch the device to Mass storage mode \n"
        "iNbPowerOn 300 \n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST(Flaskor, TakesTheOneNewVolumeAmongOthersAndNeverListsOnesWithoutMediumOrOffUsb) {
    CFlaskor flaskor;
    // All four volumes have a folder from the start, so the constructor waits for four. The
    // library lists just a-stick and c-stick, hence "a 2-" in the log; the new volume makes the
    // size 3 and the last index 2. The id b-vustik sorts between the two sticks, so its place in
    // the order does not give it away.
    SimVustikRun sim(
        "existing a-stick\nexisting c-stick\nexisting b-card no-medium\nexisting b-disk not-usb\n"
        "volume-id b-vustik\n",
        4);
    ASSERT_TRUE(flaskor.detectUSBDevice(7));
    EXPECT_EQ(flaskor.getVolumePath(), sim.volumePath("b-vustik"));
    const std::string log = logText();
    EXPECT_NE(log.find("getUSB_SDDrive a 2- \n"), std::string::npos) << log;
    EXPECT_NE(log.find("buildRemovableDeviceList size : 3 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("check list item : 2 \n"), std::string::npos) << log;
}

TEST(Flaskor, FormatsTheDetectedVolumeAndErasesItWithoutWritingToStandardOutput) {
    CFlaskor library;
    IFlaskor& flaskor = library;
    SimVustikRun sim;
    // Standard output carries the extension protocol of the library's caller: nothing may reach it.
    vormtest::TempDir out;
    // Text still buffered from before must go out now, or it would land in the capture file and
    // look like output of the library.
    std::fflush(stdout);
    const int savedOutput = ::dup(1);
    const int capture = ::open((out / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(capture, 1);
    // The results are kept in variables and checked after standard output is back: a failure
    // message would otherwise go into the capture, and an ASSERT that returns early would leave
    // the output redirected.
    const bool detected = flaskor.detectUSBDevice(1);
    const std::string volume = flaskor.getVolumePath();
    vormtest::writeFile(volume + "/old/data.bin", "x");
    // The name must match exactly: "fat32" is refused, while "FAT32" formats and removes the old
    // folder. The later FAT32 call finds that file system already there and formats nothing, which
    // the log confirms below.
    const bool refused = flaskor.formatDeviceIfNeeded("fat32", true);
    const bool formatted = flaskor.formatDeviceIfNeeded("FAT32", true);
    const bool oldGone = !std::filesystem::exists(volume + "/old");
    const bool again = flaskor.formatDeviceIfNeeded("FAT32", false);
    const bool ntfs = flaskor.formatDeviceIfNeeded("NTFS", false);
    // What the library may have left in the stdio buffer has to reach the capture before
    // descriptor 1 is restored; flushed later it would go to the real output and the check would
    // miss it.
    std::fflush(stdout);
    ::dup2(savedOutput, 1);
    ::close(savedOutput);
    ::close(capture);
    EXPECT_EQ(vormtest::readFile(out / "stdout"), "");
    ASSERT_TRUE(detected);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(formatted);
    EXPECT_TRUE(oldGone);
    EXPECT_TRUE(again);
    EXPECT_TRUE(ntfs);
    EXPECT_NE(logText().find("formatDeviceIfNeeded :   formatting not required "), std::string::npos);

    // One file lies two folders deep and one in the root, so the erase has to handle both. The
    // root folder itself must remain, as is_empty needs it.
    vormtest::writeFile(volume + "/flash/part1/a.bin", "a");
    vormtest::writeFile(volume + "/b.bin", "b");
    EXPECT_TRUE(flaskor.eraseDevice());
    EXPECT_TRUE(std::filesystem::is_empty(volume));
    // The erase closed the log: the next detection starts a new one.
    EXPECT_NE(logText().find("end eraseDevice \n"), std::string::npos);
    EXPECT_TRUE(flaskor.setPowerOnNumber(5));
    // The number is accepted while the log is closed, but its line does not reach the file.
    EXPECT_EQ(logText().find("iNbPowerOn 5"), std::string::npos);
}

// The detected volume is held while the simulator shows it at its path: not once its medium is
// gone, though its folder stays, nor at another path; an erase or a formatting then removes nothing.
TEST(Flaskor, HoldsTheDetectedVolumeOnlyWhileItIsThere) {
    CFlaskor library;
    IFlaskor& flaskor = library;
    SimVustikRun sim;
    ASSERT_TRUE(flaskor.detectUSBDevice(4));
    const std::string volume = flaskor.getVolumePath();
    EXPECT_TRUE(flaskor.holdsVolume(volume));
    // Even the same folder written with a trailing slash is refused: callers must pass the path
    // just as getVolumePath returned it. An empty path and an existing folder that is no volume
    // are refused as well.
    for (const std::string& other : {volume + "/", std::string(), (sim.folder() / "volumes").string()})
        EXPECT_FALSE(flaskor.holdsVolume(other)) << other;
    vormtest::writeFile(volume + "/kept.bin", "k");
    const std::string flags = (sim.volumes() / "vustik" / "flags").string();
    // The flag takes the medium away and leaves the folder with kept.bin, so a plain test that the
    // path exists would still pass. Emptying the flags below brings the same volume back.
    vormtest::writeFile(flags, "no-medium\n");
    EXPECT_FALSE(flaskor.holdsVolume(volume));
    EXPECT_FALSE(flaskor.eraseDevice());
    EXPECT_FALSE(flaskor.formatDeviceIfNeeded("FAT32", true));
    EXPECT_EQ(vormtest::readFile(volume + "/kept.bin"), "k");
    vormtest::writeFile(flags, "");
    EXPECT_TRUE(flaskor.holdsVolume(volume));
    // A format done through the library must not cost it the volume: it is still held afterwards,
    // and the erase that follows depends on that.
    EXPECT_TRUE(flaskor.formatDeviceIfNeeded("FAT32", true));
    EXPECT_TRUE(flaskor.holdsVolume(volume));
    EXPECT_TRUE(flaskor.eraseDevice());
    EXPECT_TRUE(std::filesystem::is_empty(volume));
}

// Once the detected volume has gone, what the path shows tells nothing of it: a format fails with
// nothing formatted, also when the file system read there is the one asked for (no "formatting not
// required"). With the volume back, the answers are its own again.
TEST(Flaskor, FormatsNothingAndAnswersFalseOnceTheVolumeHasGone) {
    namespace fs = std::filesystem;
    CFlaskor library;
    IFlaskor& flaskor = library;
    // The volume starts as FAT32, so a FAT32 request would be answered with "not required" if the
    // library looked at the file system alone. The NTFS request covers the other way, where a
    // format would be due.
    SimVustikRun sim("filesystem FAT32\n");
    ASSERT_TRUE(flaskor.detectUSBDevice(4));
    const std::string volume = flaskor.getVolumePath();
    const fs::path own = fs::path(volume).parent_path();
    // Both folders lie beside the volume, so each rename stays within one file system and moves a
    // whole volume in a single step.
    const fs::path away = sim.volumes() / ".away";
    const fs::path other = sim.volumes() / ".other";
    const struct {
        const char* what;
        std::function<void()> goes;
        std::function<void()> comesBack;
    } goings[] = {
        {"its medium gone, the folder left", [&] { vormtest::writeFile(own / "flags", "no-medium\n"); },
         [&] { vormtest::writeFile(own / "flags", ""); }},
        // A stick of the same file system published under its id.
        {"another volume under its id",
         [&] {
             // The replacement is completed under its own name and then renamed into place, so the
             // path does not show a half-built volume. It gets a copy of the real image and thus
             // the same file system.
             fs::rename(own, away);
             fs::create_directories(other / "root");
             fs::copy_file(away / "image", other / "image");
             fs::rename(other, own);
         },
         [&] {
             // The replacement goes first, because a rename cannot take the place of a folder that
             // has content.
             fs::remove_all(own);
             fs::rename(away, own);
         }},
    };
    const struct {
        const char* fileSystem;
        const char* what;
    } requests[] = {{"FAT32", "the file system already right"}, {"NTFS", "a format needed"}};
    for (const auto& going : goings) {
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(going.what) + ", " + request.what);
            going.goes();
            vormtest::writeFile(volume + "/kept.bin", "k");
            // A format would write the image, so an unchanged write time shows that none ran. It
            // is read after the volume has gone, since in the second case the image at this path
            // is the copy.
            const auto written = fs::last_write_time(own / "image");
            EXPECT_FALSE(flaskor.holdsVolume(volume));
            EXPECT_FALSE(flaskor.formatDeviceIfNeeded(request.fileSystem, true));
            EXPECT_EQ(fs::last_write_time(own / "image"), written);
            EXPECT_EQ(vormtest::readFile(volume + "/kept.bin"), "k");
            const std::string log = logText();
            const std::string last = "not the volume of the device, nothing formatted \n";
            // The refusal must be the last thing logged. On failure the last 400 characters are
            // shown; the size is compared first because the subtraction would wrap around for a
            // shorter log.
            EXPECT_TRUE(log.ends_with(last)) << log.substr(log.size() > 400 ? log.size() - 400 : 0);
            // In the first case this folder belongs to the real volume, so the file must not stay
            // for the next round.
            fs::remove(volume + "/kept.bin");
            going.comesBack();
        }
    }
    EXPECT_TRUE(flaskor.holdsVolume(volume));
    EXPECT_TRUE(flaskor.formatDeviceIfNeeded("FAT32", true));
    EXPECT_TRUE(logText().ends_with("formatDeviceIfNeeded :   formatting not required "));
}

TEST(Flaskor, CallsFromFourThreadsNeverInterleave) {
    CFlaskor flaskor;
    SimVustikRun sim;
    ASSERT_TRUE(flaskor.detectUSBDevice(2));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&flaskor, t] {
            for (int i = 0; i < 200; ++i) {
                // The names T0 to T3 are not managed, so a call logs its two lines and formats
                // nothing. Those two lines must stay neighbours although other threads log at the
                // same time.
                flaskor.formatDeviceIfNeeded("T" + std::to_string(t), i % 2);
                flaskor.setPowerOnNumber(t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto all = lines(logText());
    int formats = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // rfind with position 0 tests just the start of the line, so this skips lines that do not
        // open a format call.
        if (all[i].rfind("formatDeviceIfNeeded T", 0) != 0) continue;
        ++formats;
        // Stops before all[i + 1] is read when a format line is the last one in the log.
        ASSERT_LT(i + 1, all.size());
        EXPECT_EQ(all[i + 1], "formatDeviceIfNeeded :  not managed format ") << "after line " << i;
    }
    // Four threads with 200 rounds give 800 format calls, and thread 3 alone accounts for 200
    // lines with the number 3. The detection above used 2, so it adds nothing to that count. The
    // space after the 3 is part of the logged line.
    EXPECT_EQ(formats, 800);
    EXPECT_EQ(std::count(all.begin(), all.end(), "iNbPowerOn 3 "), 200);
}
