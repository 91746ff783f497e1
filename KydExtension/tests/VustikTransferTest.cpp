// End to end: the built KydExtension against the simulated USB storage device. The device steps
// of "HandleVustikDevice", and transfers of stored flashware files (made here: an inner ZIP tree
// as the first entry of an outer ZIP, enciphered with the test's random key) onto its volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Flaskor/tests/SimVustikRun.h"
#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/UnfinishedUndo.h"
#include "KydExtension/VolumeTree.h"
#include "KydExtension/tests/FlashwareFixtures.h"
#include "KydExtension/tests/KydProcess.h"
#include "KydExtension/tests/MountedTmpfs.h"
#include "KydExtension/tests/StickImage.h"
#include "KydExtension/tests/TemporaryFiles.h"
#include "KydExtension/tests/TransferRuns.h"
#include "Quenda/tests/QuendaTestSupport.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "platform/env/Environment.h"
#include "platform/usbstorage/FolderEraser.h"
#include "testsupport/TestEnv.h"
#include "util/Paths.h"

namespace {

using namespace vormtest;
namespace fs = std::filesystem;
using flaskortest::SimVustikRun;
using namespace kydtest;

// Drives the built extension through a request and answer harness, and checks the type and the
// code with message of its answers, then the files left on the simulated volume. The usual path is
// to store an enciphered flashware file in the cache, detect the device so that a volume comes up,
// and ask for a transfer by the stored name. The fixture holds the simulator, the running program
// and the request counter; the tests outside it build their own simulator or tool folders first
// and start the program after them. Files are planted on the volume after the detection, because
// that is what yields the volume's path.
const std::string P = "HandleVustikDevice_";

// The step is put in after the extra parameters, so it would replace a "Cmd" among them. Without
// extras the map holds "Cmd" alone, which is how a transfer without "Filepath" is asked for.
COtxValue cmd(const std::string& step, std::initializer_list<std::pair<const char*, COtxValue>> more = {}) {
    COtxValue parameters = mapOf(more);
    parameters.Map()[COtxString("Cmd")] = COtxString(step);
    return parameters;
}

// Members are destroyed in reverse order, so the harness of the program goes before the simulated
// device it works on. Keep sim declared ahead of kyd.
class VustikTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        quendatest::installKeys();
        fs::remove_all(cacheFolder());
        // Started on the cleared cache: its start-up sweeps the folder it opens.
        kyd = std::make_unique<ExtensionHarness>(KYD_EXTENSION);
    }

    // Starts the program and prepares the device; the volume's path.
    std::string detect() {
        const COtxValue answer =
            ask(*kyd, "HandleVustikDevice", ++id, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(300, 2)}}));
        // These are EXPECT checks because gtest's ASSERT macros return without a value and this
        // method returns a string. A failed detection is therefore reported, but the test runs on.
        EXPECT_EQ(typeOf(answer), "Success");
        EXPECT_EQ(member(answer, "value"), kyd::CodeMessageResult(1001, "DeviceDetected"));
        return sim.volumePath("vustik");
    }

    // Asks for a file by the name storeFlashware was given, which lies in the "FILE" folder of the
    // cache. The answer is returned unchecked, since tests use this for transfers that must fail
    // as well as for those that must work.
    COtxValue transfer(const std::string& name) {
        return ask(*kyd, "HandleVustikDevice", ++id, cmd(P + "TransferFlashFile", {{"Filepath", COtxString(name)}}));
    }

    SimVustikRun sim;
    std::unique_ptr<ExtensionHarness> kyd;
    // Raised before each use, so the first request carries 1 and no two requests of a test share
    // an id, whichever method or test body sends them.
    long long id = 0;
};

TEST_F(VustikTransfer, DeviceStepsAnswerTheirCodes) {
    detect();
    // The rows run in this order on one detected device. An unknown step still has the type
    // "Success" and differs by its code -1, so both type and code need checking. 4294967297 is
    // 2^32 + 1, a count wider than 32 bits, and is accepted. An empty "Filepath" gives the same
    // 1042 as a missing one.
    const struct {
        COtxValue parameters;
        const char* type;
        int code;
        const char* msg;
    } cases[] = {
        {cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}), "Success", 1020,
         "FormatedDevice"},
        {cmd(P + "SetPowerOnNumber", {{"NbPowerOn", COtxInt(4294967297LL, 2)}}), "Success", 1030, "PowerOnSet"},
        {cmd(P + "UnlockDevice"), "Success", 1010, "UnlockedDevice"},
        {cmd(P + "DeleteContent"), "Success", 1050, "FileDeleted"},
        {cmd(P + "FormatDevice", {{"Format", COtxString("")}, {"QuickFormat", COtxBool(true)}}), "Fail", 1021,
         "NotFormatedDevice"},
        {cmd(P + "TransferFlashFile"), "Fail", 1042, "TransferMissingParameter"},
        {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("")}}), "Fail", 1042, "TransferMissingParameter"},
        {cmd(P + "UnlockDeviceNow"), "Success", -1, "Cmd Not managed"},
        {cmd("Nothing"), "Success", -1, "Invalid Cmd"},
    };
    for (const auto& c : cases) {
        // The answer to one row is awaited before the next is sent, so a row meets the device as
        // the rows before it left it.
        const COtxValue answer = ask(*kyd, "HandleVustikDevice", ++id, c.parameters);
        EXPECT_EQ(typeOf(answer), c.type) << c.parameters.ToJSON().String();
        EXPECT_EQ(member(answer, "value"), kyd::CodeMessageResult(c.code, c.msg)) << c.parameters.ToJSON().String();
    }
}

TEST(VustikDevice, AnUnreadableVolumeOfTheSimulatorFailsTheFormatWithItsCode) {
    // The device arrives with a volume whose file system cannot be identified: never formatted.
    SimVustikRun sim("filesystem none\nsize-mb 1\n");
    ExtensionHarness kyd(KYD_EXTENSION);
    const COtxValue detected =
        ask(kyd, "HandleVustikDevice", 1, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(3, 2)}}));
    // The detection itself succeeds on such a volume, so the failure checked below belongs to the
    // format.
    EXPECT_EQ(member(detected, "value"), kyd::CodeMessageResult(1001, "DeviceDetected"));
    // The volume's image lies beside the folder that volumePath names. Its bytes are read before
    // and after the format, so a single changed byte shows.
    const fs::path image = fs::path(sim.volumePath("vustik")).parent_path() / "image";
    const std::string blank = readFile(image);
    const COtxValue format =
        ask(kyd, "HandleVustikDevice", 2,
            cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}));
    EXPECT_EQ(typeOf(format), "Fail");
    EXPECT_EQ(member(format, "value"), kyd::CodeMessageResult(1021, "NotFormatedDevice"));
    EXPECT_EQ(readFile(image), blank);
    // The device's record is compared whole: one line more or less than these four fails the test.
    EXPECT_EQ(sim.record(), "84\n82 04 03\n83 04\n80\n");
}

TEST(VustikDevice, DeviceFailuresGiveTheThrownCode) {
    // "NbPowerOn" 0 leaves the device untouched.
    SimVustikRun healthy;
    ExtensionHarness kyd(KYD_EXTENSION);
    const COtxValue zero =
        ask(kyd, "HandleVustikDevice", 2, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(0, 2)}}));
    EXPECT_EQ(member(zero, "value"), kyd::CodeMessageResult(1002, "DeviceNotDetected"));
    // An empty record shows that the request was refused before the device got anything.
    EXPECT_EQ(healthy.record(), "");
    // Without a prepared volume the device library fails each step.
    const COtxValue format =
        ask(kyd, "HandleVustikDevice", 3,
            cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}));
    EXPECT_EQ(typeOf(format), "Fail");
    EXPECT_EQ(member(format, "value"), kyd::CodeMessageResult(1021, "NotFormatedDevice"));
    const COtxValue erase = ask(kyd, "HandleVustikDevice", 4, cmd(P + "DeleteContent"));
    EXPECT_EQ(member(erase, "value"), kyd::CodeMessageResult(1051, "FileNotDeleted"));
}

TEST(VustikDevice, OtherRequestsAreAnsweredWhileDetectionsWaitForTheDevice) {
    // No device at all: each detection polls for its full time (minutes), one after the other.
    TempDir noDevice, dmi;
    // The serial number is planted in the folder given as VORM_DMI_DIR, so the answer to
    // "GetSerialNumber" can be recognised on any machine.
    writeFile(dmi / "product_serial", "SN-43\n");
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"VORM_USB_SIM_DIR=" + noDevice.path().string(),
                                                         "VORM_DMI_DIR=" + dmi.path().string()}));
    // request sends without waiting for an answer, whereas ask would block on the first detection.
    // The ids 1 to 4 are looked up again at the end.
    for (long long id = 1; id <= 4; ++id) {
        kyd.request("HandleVustikDevice", COtxInt(id, 2), cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(3, 2)}}));
    }
    // Each within the harness's generous deadline, not after the detections.
    const COtxValue versions = ask(kyd, "GetVersions", 5);
    EXPECT_EQ(typeOf(versions), "Success");
    const COtxValue serial = ask(kyd, "GetSerialNumber", 6);
    ASSERT_EQ(typeOf(serial), "Success");
    EXPECT_NE(serial.ToJSON().String().find("SN-43"), std::string::npos) << serial.ToJSON().String();
    // Without this check the two answers above would prove little: the detections might have ended
    // first. No response to any of the four shows that they were still pending.
    for (long long id = 1; id <= 4; ++id) EXPECT_TRUE(kyd.responsesOf(COtxInt(id, 2)).empty());
    ::kill(kyd.pid(), SIGKILL);  // the detections would go on for minutes
    EXPECT_EQ(kyd.waitForExit(), -1);
}

// True once the process has ended: gone, or a zombie that its new parent has yet to reap.
bool ended(pid_t pid) {
    // The state letter comes after the program name in brackets. The name may itself hold a ')',
    // so the last one is searched for. In "4242 (mkntfs) Z 1" the bracket is at index 12 and the
    // state at 12 + 2 = 14.
    const std::string stat = procText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // Empty text means that the process has no stat entry any more. The length is checked before
    // the state is read, so a cut-off text counts as still running.
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The program killed (kill -9) while its formatter runs: the formatter ends with it, never left
// running on the stick as an orphan.
TEST(VustikDevice, AFormatterEndsWithTheProgramKilledDuringTheFormat) {
    SimVustikRun sim;
    TempDir tools;
    const fs::path started = tools / "formatter.pid";
    // Stands in for the real formatter. The pid is written under another name and then renamed, so
    // whoever sees the file finds the whole number in it. exec keeps the same pid for the sleep,
    // so the recorded pid is that of the process which must end.
    writeFile(tools / "mkntfs", "#!/bin/sh\necho $$ > '" + started.string() + ".new' && mv '" + started.string() +
                                    ".new' '" + started.string() + "'\nexec sleep 300\n");
    // Without the execute right the script could not be run as a program.
    fs::permissions(tools / "mkntfs", fs::perms::owner_all);
    // The script's folder goes first, so it is found before an installed mkntfs. The old path
    // stays behind it because the script needs mv and sleep. A null PATH must not be joined to a
    // string, hence the fallback.
    const char* path = std::getenv("PATH");
    ExtensionHarness kyd(KYD_EXTENSION,
                         kydOptions({}, {"PATH=" + tools.path().string() + ":" + (path ? path : "/usr/bin:/bin")}));
    const COtxValue detected =
        ask(kyd, "HandleVustikDevice", 1, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(3, 2)}}));
    ASSERT_EQ(member(detected, "value"), kyd::CodeMessageResult(1001, "DeviceDetected"));
    // Sent without waiting: the script sleeps for 300 seconds, so an answer would not come in
    // time.
    kyd.request("HandleVustikDevice", COtxInt(2, 2),
                cmd(P + "FormatDevice", {{"Format", COtxString("NTFS")}, {"QuickFormat", COtxBool(true)}}));
    // This must be an ASSERT, since the next line reads a number from the file.
    ASSERT_TRUE(waitFor([&] { return fs::exists(started); })) << "the formatter never started";
    const pid_t formatter = std::stoi(readFile(started));
    ::kill(kyd.pid(), SIGKILL);
    EXPECT_EQ(kyd.waitForExit(), -1);
    // The end is waited for rather than checked once, as it follows the kill with some delay.
    EXPECT_TRUE(waitFor([&] { return ended(formatter); })) << "the formatter runs on";
    // Cleans up after a failed check, so that the sleeping process does not outlive the test.
    if (!ended(formatter)) ::kill(formatter, SIGKILL);
}

TEST_F(VustikTransfer, StoredFlashwareBecomesTheVolumeTree) {
    const std::vector<fstest::ZipMember> members = {
        {"root.bin", fstest::sample(70000, 3)},
        {"one/", ""},
        {"one/two/deep.txt", "deep\n"},
        {"one/middle.bin", fstest::sample(1000, 4), true},
    };
    storeFlashware("fw.ruvex", ruvex(members));
    const std::string volume = detect();
    const COtxValue answer = transfer("fw.ruvex");
    EXPECT_EQ(typeOf(answer), "Success");
    EXPECT_EQ(member(answer, "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    // treeOf maps the path of each file, relative to the volume, to its content. The entry "one/"
    // is a folder and so has no item here.
    const std::map<std::string, std::string> expected = {
        {"root.bin", members[0].data}, {"one/two/deep.txt", "deep\n"}, {"one/middle.bin", members[3].data}};
    EXPECT_EQ(treeOf(volume), expected);
    // The stored file stays; nothing temporary is left in the cache.
    EXPECT_EQ(pathsUnder(cacheFolder()), (std::set<std::string>{(cacheFolder() / "FILE").string(),
                                                                (cacheFolder() / "FILE" / "fw.ruvex").string()}));
}

TEST_F(VustikTransfer, TheTestBuildDeciphersLargeFilesThroughFilesToTheSameTree) {
    // Replaces the program that SetUp started. The new one is started before the old harness is
    // released, because the right side is evaluated first.
    kyd = std::make_unique<ExtensionHarness>(KYD_EXTENSION_TEST);  // size switch 64 KiB
    const std::vector<fstest::ZipMember> members = {{"big.bin", fstest::sample(300000, 5)},
                                                    {"x/y/small.txt", "small"}};
    storeFlashware("large", ruvex(members));
    storeFlashware("large-garbage", fstest::sample(200000, 6));
    // Guards the premise of the test: a stored file of 64 KiB or less would stay below the size
    // switch, and the way through files would go untested.
    ASSERT_GT(fs::file_size(cacheFolder() / "FILE" / "large"), 65536u);
    const std::string volume = detect();
    // The unusable file goes first, so the good transfer after it also shows that a failure leaves
    // the program and the volume usable.
    EXPECT_EQ(member(transfer("large-garbage"), "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
    EXPECT_EQ(pathsUnder(volume), std::set<std::string>{});
    EXPECT_EQ(member(transfer("large"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    EXPECT_EQ(treeOf(volume), (std::map<std::string, std::string>{{"big.bin", members[0].data},
                                                                  {"x/y/small.txt", "small"}}));
    EXPECT_EQ(treeOf(cacheFolder()).size(), 2u);  // the stored files alone: no temporary file left
}

TEST_F(VustikTransfer, UnusableStoredFilesFailWithNothingWritten) {
    storeFlashware("garbage", "this is not enciphered flashware at all....");
    storeFlashware("empty", ruvex({}));
    storeFlashware("dir-only", ruvex({{"folder/", ""}}));
    // One name twice: either copy would be lost.
    storeFlashware("twice", ruvex({{"a.txt", "a"}, {"d.txt", "first"}, {"d.txt", "second"}}));
    // Deeper than an erase of the volume reaches.
    std::string deep;
    // Builds 300 nested folders, "d/d/d/" and so on. The case holds as long as MaxEraseDepth is
    // below 300; a higher limit needs a higher number here.
    for (int level = 0; level < 300; ++level) deep += "d/";
    storeFlashware("deep", ruvex({{"a.txt", "a"}, {deep + "leaf.txt", "leaf"}}));
    const std::string volume = detect();
    // Names that hold a path or were never stored answer the same 1041 as unusable contents. In
    // "twice" and "deep" a harmless a.txt comes first, which would show up if entries were written
    // before the whole list had been judged.
    for (const char* name : {"missing", "garbage", "empty", "dir-only", "../FILE/empty",
                             "FILE/empty", "..", "twice", "deep"}) {
        const COtxValue answer = transfer(name);
        EXPECT_EQ(typeOf(answer), "Fail") << name;
        EXPECT_EQ(member(answer, "value"), kyd::CodeMessageResult(1041, "TransferFailed")) << name;
    }
    // One look after all nine names is enough, since whatever any of them had written would still
    // be there.
    EXPECT_EQ(pathsUnder(volume), std::set<std::string>{});
}

// The deepest tree a transfer writes is one that DeleteContent empties.
TEST_F(VustikTransfer, TheDeepestTreeWrittenIsErasedWhole) {
    std::string deep;
    // Takes the limit from the eraser itself, so the tree follows it when it changes. With a limit
    // of 3 the file would be d/d/d/leaf.txt: three folders, the file not counted.
    for (std::size_t level = 0; level < vorm::platform::MaxEraseDepth; ++level) deep += "d/";
    storeFlashware("deepest", ruvex({{"a.txt", "a"}, {deep + "leaf.txt", "leaf"}}));
    const std::string volume = detect();
    EXPECT_EQ(member(transfer("deepest"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    EXPECT_EQ(readFile(fs::path(volume) / deep / "leaf.txt"), "leaf");
    const COtxValue erased = ask(*kyd, "HandleVustikDevice", ++id, cmd(P + "DeleteContent"));
    EXPECT_EQ(member(erased, "value"), kyd::CodeMessageResult(1050, "FileDeleted"));
    EXPECT_EQ(pathsUnder(volume), std::set<std::string>{});
}

TEST_F(VustikTransfer, HostileEntriesNeverLeaveTheVolume) {
    // Lies beside the folder of the volumes and is never created here, so its mere existence
    // afterwards means that an entry escaped.
    const fs::path outside = fs::path(sim.volumes()).parent_path() / "outside";
    // "a/../../escaped.txt" goes down one folder and up two, so it ends one above its start, like
    // "../escaped.txt". "./a.txt" would stay on the volume and is refused all the same: the form
    // of the name counts, not just where it leads.
    const struct {
        const char* name;
        std::string entry;
    } cases[] = {
        {"up", "../escaped.txt"},
        {"deep-up", "a/../../escaped.txt"},
        {"absolute", (outside / "escaped.txt").string()},
        {"backslash", "..\\escaped.txt"},
        {"dot", "./a.txt"},
    };
    // The good entry goes first in each file, so that the check for an empty volume also catches a
    // transfer that stops at the bad entry but keeps what it wrote before.
    for (const auto& c : cases) storeFlashware(c.name, ruvex({{"good.txt", "good"}, {c.entry, "bad"}}));
    const std::string volume = detect();
    for (const auto& c : cases) {
        EXPECT_EQ(member(transfer(c.name), "value"), kyd::CodeMessageResult(1041, "TransferFailed")) << c.entry;
    }
    EXPECT_EQ(pathsUnder(volume), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(outside));
    // The cache is searched as well as the simulator's folder, because an entry could also escape
    // from a place where it is unpacked on the way.
    for (const fs::path& folder : {fs::path(sim.folder()), cacheFolder()}) {
        for (const std::string& path : pathsUnder(folder)) EXPECT_EQ(path.find("escaped"), std::string::npos) << path;
    }
}

TEST_F(VustikTransfer, PlantedLinksAreNotFollowedAndAFailedTransferLeavesNoEntry) {
    // "link/inside.txt" has to pass through a planted folder link, which makes the whole transfer
    // fail. The names before and after it show whether anything of the rest was kept.
    storeFlashware("fw", ruvex({{"a.txt", "a"}, {"link/inside.txt", "x"}, {"target.txt", "t"}, {"z.txt", "z"}}));
    storeFlashware("over-link", ruvex({{"target.txt", "t"}}));
    const std::string volume = detect();
    const fs::path outside = fs::path(sim.folder()) / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, fs::path(volume) / "link");
    // The link dangles, as victim.txt does not exist. Writing through it would create that file,
    // and the checks that the outside folder is empty would fail.
    fs::create_symlink(outside / "victim.txt", fs::path(volume) / "target.txt");
    EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(fs::path(volume) / "a.txt"));
    EXPECT_FALSE(fs::exists(fs::path(volume) / "z.txt"));
    // The failed transfer had an entry of this name too, yet the link is still in place.
    EXPECT_TRUE(fs::is_symlink(fs::path(volume) / "target.txt"));
    // An entry replaces a link in its place, never what the link names.
    EXPECT_EQ(member(transfer("over-link"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    EXPECT_FALSE(fs::is_symlink(fs::path(volume) / "target.txt"));
    EXPECT_EQ(readFile(fs::path(volume) / "target.txt"), "t");
    EXPECT_TRUE(fs::is_empty(outside));
}

// A transfer that fails once it has written everything keeps the files it would have replaced:
// a folder where the flashware has a file, or a file where it has a folder.
TEST_F(VustikTransfer, AFailedTransferKeepsTheFilesItWouldHaveReplaced) {
    // Both obstacles below lie behind a.bin, in "b/c" or at z.bin, so files with an old version
    // are among those a transfer has to put back.
    const std::vector<fstest::ZipMember> members = {
        {"a.bin", "new a"}, {"b/c/d.bin", "new d"}, {"m.bin", "new m"}, {"z.bin", "new z"}};
    storeFlashware("fw", ruvex(members));
    const std::string volume = detect();
    const fs::path root(volume);
    const struct {
        const char* what;
        fs::path inTheWay;
        // True when the obstacle is a folder at z.bin. Then "b/c" is free to be a folder with an
        // old d.bin; in the other case "b/c" is itself a file and can hold nothing.
        bool folder;
    } cases[] = {
        {"a folder where a file goes", root / "z.bin" / "kept.txt", true},
        {"a file where a folder goes", root / "b" / "c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty volume. The first leaves "b/c" as a folder, where the
        // second needs a file.
        fs::remove_all(root);
        fs::create_directories(root);
        writeFile(root / "a.bin", "old a");
        writeFile(root / "m.bin", "old m");
        writeFile(c.inTheWay, "in the way");
        if (c.folder) writeFile(root / "b" / "c" / "d.bin", "old d");
        const std::map<std::string, std::string> before = treeOf(root);
        // The set of paths has the folders too, which treeOf leaves out. An empty folder left by
        // the failed transfer would show only here.
        const std::set<std::string> paths = pathsUnder(root);
        EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
        EXPECT_EQ(treeOf(root), before);
        EXPECT_EQ(pathsUnder(root), paths);
    }
    // The last case left a file at "b/c", now the one obstacle. With it gone the same stored file
    // goes through, so the failures came from the obstacles and not from the flashware.
    fs::remove(root / "b" / "c");
    EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    EXPECT_EQ(treeOf(root), (std::map<std::string, std::string>{
                                {"a.bin", "new a"}, {"b/c/d.bin", "new d"}, {"m.bin", "new m"}, {"z.bin", "new z"}}));
}

TEST_F(VustikTransfer, AFullVolumeLeavesNoEntryOfTheTransfer) {
    // Files of 1 MiB, 3 MiB and 1 MiB (packing to little) on a volume of 2 MiB; then 1 MiB alone.
    storeFlashware("large", ruvex({{"a.bin", std::string(1 << 20, 'a')},
                                   {"b/c.bin", std::string(3 << 20, 'c')},
                                   {"d.bin", std::string(1 << 20, 'd')}}));
    const std::string small(1 << 20, 'f');
    storeFlashware("small", ruvex({{"e/f.bin", small}}));
    const std::string volume = detect();
    // Mounted over the volume's path, so it has to come after the detection, and it must stay in
    // scope until the last check.
    const kydtest::MountedTmpfs full(volume, 2 << 20);
    if (!full.mounted()) {
        GTEST_SKIP() << "the full volume is a 2 MiB tmpfs mounted over the simulated one, which needs root "
                        "(CAP_SYS_ADMIN)";
    }
    // Besides showing that other files survive, this takes a part of the 2 MiB. If a.bin of the
    // failed transfer stayed behind, less than 1 MiB would be free and the small transfer, which
    // needs 1 MiB, would fail too.
    writeFile(fs::path(volume) / "keep.txt", "kept");

    const COtxValue failed = transfer("large");  // ENOSPC in b/c.bin
    EXPECT_EQ(typeOf(failed), "Fail");
    EXPECT_EQ(member(failed, "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
    EXPECT_EQ(pathsUnder(volume), std::set<std::string>{(fs::path(volume) / "keep.txt").string()});
    // The space the failed transfer took is free again.
    EXPECT_EQ(member(transfer("small"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    EXPECT_EQ(treeOf(volume), (std::map<std::string, std::string>{{"e/f.bin", small}, {"keep.txt", "kept"}}));
}

// Transfers and erases act only on the volume the device brought up: once its medium is gone, or
// another volume has come up under its name, the folder left at its path gets nothing written or
// removed (1041, 1051); with the volume back, both work again.
TEST_F(VustikTransfer, OnlyTheVolumeTheDeviceBroughtUpIsWrittenOrErased) {
    storeFlashware("fw", ruvex({{"a.txt", "new a"}, {"d/b.txt", "new b"}}));
    const std::string volume = detect();
    // The folder of the volume as a whole: it holds "root", where the files go, and "flags", which
    // tells the simulator the state of the medium.
    const fs::path own = fs::path(volume).parent_path();
    const fs::path away = sim.volumes() / ".away";
    // Each case pairs the way the volume goes with the way it returns, so the loop can make the
    // same checks in between and afterwards.
    const struct {
        const char* what;
        std::function<void()> goes;
        std::function<void()> comesBack;
    } cases[] = {
        {"its medium gone, the folder left", [&] { writeFile(own / "flags", "no-medium\n"); },
         [&] { writeFile(own / "flags", ""); }},
        {"another volume under its name",
         [&] {
             fs::rename(own, away);
             // Built under another name and then renamed, so the substitute appears complete, with
             // a "root" at the very path the program knows.
             fs::create_directories(sim.volumes() / ".other" / "root");
             fs::rename(sim.volumes() / ".other", own);
         },
         [&] {
             // The substitute must go first: a folder cannot be renamed onto one that is not
             // empty.
             fs::remove_all(own);
             fs::rename(away, own);
         }},
    };
    const auto erase = [&] { return member(ask(*kyd, "HandleVustikDevice", ++id, cmd(P + "DeleteContent")), "value"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.goes();
        // Written after the change, so it lies in the folder that now stands at the volume's path.
        // A transfer or an erase that went by the path alone would alter the tree compared below.
        writeFile(fs::path(volume) / "pc.txt", "the PC's own");
        const std::map<std::string, std::string> left = treeOf(volume);
        EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
        EXPECT_EQ(erase(), kyd::CodeMessageResult(1051, "FileNotDeleted"));
        EXPECT_EQ(treeOf(volume), left);
        EXPECT_EQ(pathsUnder(volume).size(), 1u);
        // In the first case this folder is the volume's own, so the file has to go before the
        // medium returns, or it would turn up in the tree after the transfer.
        fs::remove(fs::path(volume) / "pc.txt");
        c.comesBack();
        EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
        EXPECT_EQ(treeOf(volume), (std::map<std::string, std::string>{{"a.txt", "new a"}, {"d/b.txt", "new b"}}));
        // Also empties the volume for the next case, whose count of one path relies on it.
        EXPECT_EQ(erase(), kyd::CodeMessageResult(1050, "FileDeleted"));
        EXPECT_EQ(pathsUnder(volume), std::set<std::string>{});
    }
}

// The stick (ext4 on a loop device) holds the undo of a transfer killed once all its files were
// placed, and the copy of one replaced file is lost. A transfer onto it fails ("TransferFailed"),
// its log naming the file it cannot put back, until the stick is erased; then it works again.
TEST_F(VustikTransfer, AStickThatLostAFileItsUndoOwesFailsItsTransfersUntilErased) {
    const std::map<std::string, std::string> oldTree = {{"a.txt", "old a"}, {"d/b.txt", "old b"}};
    const std::map<std::string, std::string> newTree = {{"a.txt", "new a"}, {"d/b.txt", "new b"}};
    std::vector<fstest::ZipMember> members;
    for (const auto& [path, content] : newTree) members.push_back({path, content});
    storeFlashware("fw", ruvex(members));
    const std::string volume = detect();
    TempDir images;
    // Put over the volume's path once the device has brought it up. The old files are written
    // after this, so that they lie on the stick.
    const kydtest::StickImage stick(kydtest::StickDriver::Ext4, images.path(), 16, volume);
    if (!stick.unusable().empty()) GTEST_SKIP() << "ext4: " << stick.unusable();
    for (const auto& [path, content] : oldTree) writeFile(fs::path(volume) / path, content);
    // Runs in a child process, since the kill has to end the writer and not the test. SIGKILL
    // cannot be caught, so no clean-up runs and the undo stays on the stick. The 3 is reached only
    // if the kill never came, and the check of the status then fails.
    const int status = kydtest::statusOfChild([&] {
        std::map<Vorm::Fs::FileDetails, Vorm::Fs::InputStreamPtr> entries;
        entries.emplace(Vorm::Fs::FileDetails("a.txt", ""), std::make_shared<std::istringstream>("new a"));
        entries.emplace(Vorm::Fs::FileDetails("b.txt", "d/"), std::make_shared<std::istringstream>("new b"));
        kyd::WriteVolumeTree(volume, entries, [](kyd::TransferStep step, const std::string&) {
            if (step == kyd::TransferStep::SyncFolder) ::raise(SIGKILL);
            return 0;
        });
        return 3;
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status;
    // The killed transfer left copies of the files it replaced. Just the one with "old a" is
    // removed; the copy of "old b" stays, so one file can be put back and the other cannot.
    for (const std::string& copy : kydtest::temporariesIn(volume))
        if (readFile(copy) == "old a") fs::remove(copy);
    const fs::path log = fs::path(std::getenv("TMPDIR")) / "Harlund/VORM/kydextension.log";
    // The second round shows that the first failure did not use up the undo: the stick goes on
    // refusing until it is erased.
    for (int next = 0; next < 2; ++next) {
        // The log's length before the transfer marks where its own lines begin. Without it the
        // second round would be satisfied by the message of the first.
        const std::size_t logged = fs::exists(log) ? fs::file_size(log) : 0;
        const COtxValue answer = transfer("fw");
        EXPECT_EQ(typeOf(answer), "Fail");
        EXPECT_EQ(member(answer, "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
        const std::string text = readFile(log).substr(logged);
        EXPECT_NE(text.find("cannot put back the old version of 1 file: a.txt"), std::string::npos) << text;
        // The undo goes as far as it can: this file has its old content again although a.txt is
        // lost.
        EXPECT_EQ(readFile(fs::path(volume) / "d" / "b.txt"), "old b");
        // The record remains because a file is still owed, and it is what makes the next transfer
        // fail as well.
        EXPECT_TRUE(fs::exists(fs::path(volume) / kyd::UndoRecordName));
    }
    EXPECT_EQ(member(ask(*kyd, "HandleVustikDevice", ++id, cmd(P + "DeleteContent")), "value"),
              kyd::CodeMessageResult(1050, "FileDeleted"));
    EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1040, "TransferComplete"));
    std::map<std::string, std::string> tree = treeOf(volume);
    // ext4 has this folder of its own, which is no part of the flashware. Erasing a key that is
    // absent does nothing.
    tree.erase("lost+found");
    EXPECT_EQ(tree, newTree);
}

TEST_F(VustikTransfer, AnEmptyVolumePathFails) {
    // The stored file is a usable one, so the failure comes from the missing volume and not from
    // the contents.
    storeFlashware("fw", ruvex({{"a.txt", "a"}}));
    // No detection: the library has no volume.
    EXPECT_EQ(member(transfer("fw"), "value"), kyd::CodeMessageResult(1041, "TransferFailed"));
}

}  // namespace
