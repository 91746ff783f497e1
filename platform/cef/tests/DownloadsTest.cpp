// The files written aside by downloads that a stopped process left in a folder: they go before a
// download writes there; everything else stays.
#include "platform/cef/webkit/Downloads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// A name qualifies only as a dot, a pid, two numbers set off by dashes and ".download-part", with
// ".wkdownload" optionally after it. The file goes only if that pid belongs to no running process.
TEST(Downloads, FilesWrittenAsideByStoppedProcessesGoAndNothingElse) {
    const pid_t stopped = vormtest::stoppedPid();
    ASSERT_GT(stopped, 0);
    // Signal 0 sends nothing and only asks whether the pid exists; ESRCH means it does not. The
    // system may reuse a pid, and the files expected to go would then rightly stay, so the test
    // stops here in that case.
    ASSERT_TRUE(::kill(stopped, 0) != 0 && errno == ESRCH) << "pid " << stopped << " was taken again";
    const std::string dead = std::to_string(stopped);
    // The parent serves as a live process other than this one.
    const std::string live = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    vormtest::TempDir folder;
    fs::create_directory(folder / "sub");
    vormtest::writeFile(folder / "report.bin", "the user's");
    // The near misses each break one part of the pattern. A sign or a leading zero before the pid
    // disqualifies a name, though a lenient number parser would read the same pid. Pid 0 is
    // refused too: kill takes it as the caller's process group. The twenty nines exceed even 64
    // bits.
    const struct {
        std::string path;
        bool removed;
    } files[] = {
        {"." + dead + "-1-0.download-part", true},
        {"." + dead + "-1-0.download-part.wkdownload", true},
        {"." + dead + "-12-3.download-part", true},
        {"." + live + "-1-0.download-part", false},  // a live process's
        {"." + live + "-1-0.download-part.wkdownload", false},
        {"." + own + "-1-0.download-part", false},  // this process's own
        {"." + own + "-1-0.download-part.wkdownload", false},
        {"sub/." + dead + "-1-0.download-part", false},  // in a folder below
        {"x.download-part", false},
        {".download-part", false},
        {dead + "-1-0.download-part", false},
        {"x." + dead + "-1-0.download-part", false},
        {"." + dead + "-1-0.download-part.old", false},
        {"." + dead + "-1-0.download-part.wkdownload~", false},
        {"." + dead + "-1-0.wkdownload", false},
        {"." + dead + "-1-0.DOWNLOAD-PART", false},
        {"." + dead + "-1.download-part", false},
        {"." + dead + "--0.download-part", false},
        {"." + dead + "-1-.download-part", false},
        {".-1-0.download-part", false},
        {"." + dead + "-1a-0.download-part", false},
        {".+" + dead + "-1-0.download-part", false},
        {".0" + dead + "-1-0.download-part", false},
        {"." + dead + "-1-0-2.download-part", false},
        {".0-1-0.download-part", false},
        {".99999999999999999999-1-0.download-part", false},  // no pid
    };
    for (const auto& file : files) vormtest::writeFile(folder / file.path, "left");
    // Links and a folder whose names fit the pattern with a dead pid: only their type keeps them,
    // so the name alone must not decide.
    const fs::path link = folder / ("." + dead + "-2-0.download-part");
    fs::create_symlink("report.bin", link);
    const fs::path engineLink = folder / ("." + dead + "-2-0.download-part.wkdownload");
    fs::create_symlink("report.bin", engineLink);
    const fs::path subfolder = folder / ("." + dead + "-3-0.download-part");
    fs::create_directory(subfolder);
    vormtest::writeFile(subfolder / "inside", "kept");

    CefRemoveStaleDownloadParts(folder.path().string());

    // Exact in both directions: a leftover that stays fails the test, and so does another file
    // that goes.
    for (const auto& file : files) EXPECT_EQ(fs::exists(folder / file.path), !file.removed) << file.path;
    // symlink_status looks at the link itself; a plain status would follow it to report.bin and
    // never report a link.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(engineLink)));
    // The links point here, so unchanged content shows that the removal did not act through them.
    EXPECT_EQ(vormtest::readFile(folder / "report.bin"), "the user's");
    EXPECT_EQ(vormtest::readFile(subfolder / "inside"), "kept");

    // A folder that is not there, or a file in its place: nothing happens.
    CefRemoveStaleDownloadParts((folder / "missing").string());
    CefRemoveStaleDownloadParts((folder / "report.bin").string());
    EXPECT_EQ(vormtest::readFile(folder / "report.bin"), "the user's");
}

}  // namespace
