// vorm-make-ddp replaces its output only once the new one is whole: every failure, a kill in the
// middle included, leaves an existing output as it was and is said with its reason.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "RuntimeLibrary/tools/DdpContainer.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "streamfactory/tests/TestKeys.h"
#include "testsupport/TestEnv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode;
    std::string output;  // standard output and error
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class MakeDdpTool : public ::testing::Test {
protected:
    MakeDdpTool() {
        kydtest::writeRegistry(kydtest::registryText(kydtest::processKeys()));
        fs::create_directories(outputs_);
        vormtest::writeFile(otx_, "<otx/>");
        vormtest::writeFile(output_, OldOutput);
    }

    // The tool with its arguments, behind prefix (a shell command that ends in exec "$0" "$@").
    ToolRun run(const std::vector<std::string>& arguments, const std::string& prefix = "") const {
        std::string command = prefix + quoted(VORM_MAKE_DDP_PROGRAM);
        for (const std::string& a : arguments) command += " " + quoted(a);
        ToolRun result{-1, ""};
        result.output = vormtest::commandOutput(command + " 2>&1", result.exitCode);
        return result;
    }
    // The names in the output folder.
    std::set<std::string> outputFolder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outputs_)) names.insert(entry.path().filename().string());
        return names;
    }

    static constexpr const char* OldOutput = "the good container of an earlier run";
    vormtest::TempDir temp_;
    fs::path inputs_ = temp_.path();
    fs::path outputs_ = temp_ / "out";
    fs::path otx_ = inputs_ / "main.otx";
    fs::path output_ = outputs_ / "c.ddp";
};

TEST_F(MakeDdpTool, EveryFailureLeavesTheOutputAsItWasAndSaysWhy) {
    const fs::path folder = inputs_ / "folder";
    fs::create_directories(folder);
    const fs::path big = inputs_ / "big.bin";
    vormtest::writeFile(big, fstest::sample(256 * 1024));  // stays larger than 512 bytes once packed
    const fs::path noKeys = inputs_ / "empty.reg";
    vormtest::writeFile(noKeys, "Windows Registry Editor Version 5.00\r\n\r\n");
    const std::string out = output_.string();
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string prefix;
        std::string told;  // the start of what the tool says
    } cases[] = {
        {"the cipher settings missing", {out, "OTX=" + otx_.string()}, "VORM_REGISTRY=" + quoted(noKeys.string()) + " ",
         "vorm-make-ddp: "},
        {"a folder as an input", {out, "OTX=" + folder.string()}, "",
         "vorm-make-ddp: cannot read " + folder.string() + ": Is a directory\n"},
        {"an input that is missing", {out, "OTX=" + (inputs_ / "none.otx").string()}, "",
         "vorm-make-ddp: cannot read " + (inputs_ / "none.otx").string() + ": No such file or directory\n"},
        // A file-size limit of 512 bytes stands for a disk that fills while the output is written.
        {"a full disk", {out, "OTX=" + otx_.string(), "FLASH=" + big.string()},
         "/bin/sh -c 'ulimit -f 1 && trap \"\" XFSZ && exec \"$0\" \"$@\"' ",
         "vorm-make-ddp: cannot write " + out + ": File too large\n"},
        {"a full disk, plain", {"--plain", out, "OTX=" + otx_.string(), "FLASH=" + big.string()},
         "/bin/sh -c 'ulimit -f 1 && trap \"\" XFSZ && exec \"$0\" \"$@\"' ",
         "vorm-make-ddp: cannot write " + out + ": File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun result = run(c.arguments, c.prefix);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.output.rfind(c.told, 0), 0u) << result.output;
        EXPECT_GT(result.output.size(), std::string("vorm-make-ddp: \n").size()) << "a reason is given";
        EXPECT_EQ(vormtest::readFile(output_), OldOutput);
        EXPECT_EQ(outputFolder(), std::set<std::string>{"c.ddp"}) << "nothing is left beside the output";
    }
}

TEST_F(MakeDdpTool, ReplacesTheOutputWholeAndKeepsItsModeAndWhatItNames) {
    ::chmod(output_.c_str(), 0640);
    const ToolRun plain = run({"--plain", output_.string(), "OTX=" + otx_.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(vormtest::readFile(output_), vormtools::ddpHeader() + vormtools::ddpEntry("main.otx", "OTX", "<otx/>"));
    struct stat st {};
    ASSERT_EQ(::stat(output_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new output follows the umask, as any new file; the stored form is no plain container.
    const fs::path fresh = outputs_ / "new.ddp";
    const ToolRun stored = run({fresh.string(), "OTX=" + otx_.string()}, "umask 027 && exec ");
    ASSERT_EQ(stored.exitCode, 0) << stored.output;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(vormtest::readFile(fresh).find("main.otx"), std::string::npos);
    EXPECT_EQ(outputFolder(), (std::set<std::string>{"c.ddp", "new.ddp"}));

    // A link is followed: the file it names is replaced and the link stays.
    fs::create_symlink("c.ddp", outputs_ / "link.ddp");
    const ToolRun linked = run({"--plain", (outputs_ / "link.ddp").string(), "OTX=" + otx_.string()});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    EXPECT_TRUE(fs::is_symlink(outputs_ / "link.ddp"));
    EXPECT_EQ(vormtest::readFile(output_), vormtools::ddpHeader() + vormtools::ddpEntry("main.otx", "OTX", "<otx/>"));
    EXPECT_EQ(outputFolder(), (std::set<std::string>{"c.ddp", "link.ddp", "new.ddp"}));

    // A device is written to as it is, never replaced by a file.
    const ToolRun full = run({"/dev/full", "OTX=" + otx_.string()});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.output, "vorm-make-ddp: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Killed while it writes, the tool leaves the old output or the whole new one, never a part; a
// SIGTERM also removes what it had written aside.
TEST_F(MakeDdpTool, AKilledToolLeavesTheOldOutputOrTheWholeNewOne) {
    const fs::path big = inputs_ / "big.bin";
    vormtest::writeFile(big, fstest::sample(8 * 1024 * 1024, 3));
    const std::vector<std::string> arguments{output_.string(), "OTX=" + otx_.string(), "FLASH=" + big.string()};
    const fs::path whole = inputs_ / "whole.ddp";
    ASSERT_EQ(run({whole.string(), arguments[1], arguments[2]}).exitCode, 0);
    const std::string newOutput = vormtest::readFile(whole);

    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        vormtest::writeFile(output_, OldOutput);
        struct stat before {};
        ASSERT_EQ(::stat(output_.c_str(), &before), 0);
        std::vector<std::string> all{VORM_MAKE_DDP_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // The moment the writing shows: the output changed, or a file beside it appeared.
        int status = 0;
        bool ended = false;
        EXPECT_TRUE(vormtest::waitFor([&] {
            if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
            struct stat now {};
            const bool changed = ::stat(output_.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
                                 now.st_size != before.st_size;
            return changed || outputFolder().size() > 1;
        }));
        if (!ended) {
            ::kill(pid, signal);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        const std::string left = vormtest::readFile(output_);
        EXPECT_TRUE(left == OldOutput || left == newOutput) << left.size() << " bytes of " << newOutput.size();
        if (signal == SIGTERM) {
            EXPECT_EQ(outputFolder(), std::set<std::string>{"c.ddp"});
        }
        for (const auto& name : outputFolder()) {
            if (name != "c.ddp") fs::remove(outputs_ / name);
        }
    }
}

}  // namespace
