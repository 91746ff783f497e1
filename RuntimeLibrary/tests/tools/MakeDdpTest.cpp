// vorm-make-ddp replaces its output only once the new one is whole: every failure, a kill in the
// middle included, leaves an existing output as it was and is said with its reason. It writes
// the container as a stream: the bytes are those of the container encoded whole, and the memory
// it takes does not grow with its inputs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "RuntimeLibrary/tools/DdpContainer.h"
#include "outside/VormFileStore/CloseableOutputStream.h"
#include "outside/VormFileStore/FileStoreConstants.h"
#include "outside/VormFileStore/StreamFactoryBuilder.h"
#include "outside/VormFileStore/tests/StreamTestUtil.h"
#include "platform/process/Process.h"
#include "streamfactory/KydStreamFactory.h"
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

// The container in the stored DDP format, encoded whole in memory.
std::string storedForm(const std::string& container) {
    const auto sink = fstest::output();
    const std::shared_ptr<std::ostream> out = Vorm::Fs::StreamFactoryBuilder::getInstance()
                                                  ->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag)
                                                  ->CreateOutputEncoder(sink, Vorm::Fs::Formats::DDP);
    out->write(container.data(), static_cast<std::streamsize>(container.size()));
    Vorm::Fs::CloseStream(*out);
    return sink->str();
}

// The stored DDP form decoded.
std::string decodedForm(const std::string& stored) {
    const std::shared_ptr<std::istream> in = Vorm::Fs::StreamFactoryBuilder::getInstance()
                                                 ->CreateStreamFactory(Vorm::Fs::KydStreamFactoryTag)
                                                 ->CreateInputDecoder(fstest::input(stored), Vorm::Fs::Formats::DDP);
    return fstest::readAll(*in);
}

// A file of size bytes that takes no room (a hole).
void makeSparseFile(const fs::path& file, std::uint64_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int rc = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    ASSERT_EQ(rc, 0) << "the temp folder holds no file of " << size << " bytes";
}

// A shell prefix that bounds the address space of the tool to kilobytes KiB. A sanitizer build
// reserves far more address space than it uses, so there the tool runs unbounded.
std::string addressSpaceOf(unsigned kilobytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)kilobytes;
    return "";
#else
    return "ulimit -v " + std::to_string(kilobytes) + " && exec ";
#endif
}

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
    const fs::path long_ = inputs_ / "long.bin";            // more than the stored form's writer holds
    vormtest::writeFile(long_, fstest::sample(12 * 1024 * 1024, 9));
    const fs::path ecu1 = inputs_ / "ecu1" / "app.bin";
    const fs::path ecu2 = inputs_ / "ecu2" / "app.bin";
    vormtest::writeFile(ecu1, "\x01");
    vormtest::writeFile(ecu2, "\x02");
    const fs::path noKeys = inputs_ / "empty.reg";
    vormtest::writeFile(noKeys, "Windows Registry Editor Version 5.00\r\n\r\n");
    const std::string out = output_.string();
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string prefix;
        std::string told;  // the start of what the tool says
    } cases[] = {
        {"the cipher settings missing",
         {out, "OTX=" + otx_.string()},
         "VORM_REGISTRY=" + quoted(noKeys.string()) + " ",
         "vorm-make-ddp: "},
        {"a folder as an input",
         {out, "OTX=" + folder.string()},
         "",
         "vorm-make-ddp: cannot read " + folder.string() + ": Is a directory\n"},
        {"an input that is missing",
         {out, "OTX=" + (inputs_ / "none.otx").string()},
         "",
         "vorm-make-ddp: cannot read " + (inputs_ / "none.otx").string() + ": No such file or directory\n"},
        // A file-size limit of 512 bytes stands for a disk that fills while the output is written.
        {"a full disk",
         {out, "OTX=" + otx_.string(), "FLASH=" + big.string()},
         "/bin/sh -c 'ulimit -f 1 && trap \"\" XFSZ && exec \"$0\" \"$@\"' ",
         "vorm-make-ddp: cannot write " + out + ": File too large\n"},
        {"a full disk, plain",
         {"--plain", out, "OTX=" + otx_.string(), "FLASH=" + big.string()},
         "/bin/sh -c 'ulimit -f 1 && trap \"\" XFSZ && exec \"$0\" \"$@\"' ",
         "vorm-make-ddp: cannot write " + out + ": File too large\n"},
        {"a disk full long before the end",
         {out, "OTX=" + otx_.string(), "FLASH=" + long_.string()},
         "/bin/sh -c 'ulimit -f 1 && trap \"\" XFSZ && exec \"$0\" \"$@\"' ",
         "vorm-make-ddp: cannot write " + out + ": File too large\n"},
        {"two files of one name and type",
         {out, "OTX=" + otx_.string(), "FLASH=" + ecu1.string(), "FLASH=" + ecu2.string()},
         "",
         "vorm-make-ddp: the entry app.bin:FLASH is given more than once: " + ecu1.string() + " and " + ecu2.string() +
             "; nothing is written\n"},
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
    vormtest::writeFile(big, fstest::sample(16 * 1024 * 1024, 3));  // the kill lands while it writes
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

// A pipe as the output whose reader has gone ("vorm-make-ddp /dev/stdout ... | head -c 100"),
// started with SIGPIPE at its default as a shell starts it: a write failure like any other.
TEST_F(MakeDdpTool, AnOutputPipeWithoutReaderIsAFailureSaidWithItsReason) {
    const fs::path big = inputs_ / "big.bin";
    vormtest::writeFile(big, fstest::sample(1024 * 1024, 4));
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "stored");
        std::vector<std::string> argv{VORM_MAKE_DDP_PROGRAM, "/dev/stdout", "FLASH=" + big.string()};
        if (plain) argv.insert(argv.begin() + 1, "--plain");
        vorm::platform::SpawnOptions options;
        options.reapedByCaller = true;
        vorm::platform::ChildProcess tool;
        ASSERT_TRUE(vorm::platform::spawnProgram(VORM_MAKE_DDP_PROGRAM, argv, tool,
                                                 vorm::platform::ChildStreams::Pipes, options));
        ::close(tool.input);
        ::close(tool.output);  // the reader goes before the first byte
        const std::string said = vormtest::readToEnd(tool.error);
        ::close(tool.error);
        int status = 0;
        ASSERT_EQ(::waitpid(tool.pid, &status, 0), tool.pid);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(said, "vorm-make-ddp: cannot write /dev/stdout: Broken pipe\n");
    }
}


// The tool's output is the container as the in-memory encoder gives it, byte for byte, whatever
// the sizes of the inputs and the steps they are read in; a pipe is taken whole as well.
TEST_F(MakeDdpTool, WritesTheContainerAsTheEncoderGivesItWhole) {
    const std::string odx = fstest::sample(300 * 1024, 5, true);
    const std::string flash = fstest::sample(2 * 1024 * 1024 + 777, 6);
    vormtest::writeFile(inputs_ / "engine.odx", odx);
    vormtest::writeFile(inputs_ / "flash.bin", flash);
    vormtest::writeFile(inputs_ / "empty.txt", "");
    const std::string otxEntry = vormtools::ddpEntry("main.otx", "OTX", "<otx/>");
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::string prefix;
        std::string container;
    } cases[] = {
        {"an empty input",
         {"DOC=" + (inputs_ / "empty.txt").string()},
         "",
         vormtools::ddpHeader() + vormtools::ddpEntry("empty.txt", "DOC", "")},
        {"inputs larger than a read step",
         {"OTX=" + otx_.string(), "ODX=" + (inputs_ / "engine.odx").string(),
          "FLASH=" + (inputs_ / "flash.bin").string()},
         "",
         vormtools::ddpHeader() + otxEntry + vormtools::ddpEntry("engine.odx", "ODX", odx) +
             vormtools::ddpEntry("flash.bin", "FLASH", flash)},
        {"a pipe",
         {"OTX=" + otx_.string(), "CONTEXT=/dev/stdin"},
         "printf '{\"a\":1}' | ",
         vormtools::ddpHeader() + otxEntry + vormtools::ddpEntry("stdin", "CONTEXT", "{\"a\":1}")},
        {"an empty pipe",
         {"CONTEXT=/dev/stdin"},
         "true | ",
         vormtools::ddpHeader() + vormtools::ddpEntry("stdin", "CONTEXT", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool plain : {true, false}) {
            std::vector<std::string> arguments{output_.string()};
            if (plain) arguments.insert(arguments.begin(), "--plain");
            arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
            const ToolRun result = run(arguments, c.prefix);
            ASSERT_EQ(result.exitCode, 0) << result.output;
            const std::string written = vormtest::readFile(output_);
            if (plain) {
                EXPECT_TRUE(written == c.container) << written.size() << " bytes of " << c.container.size();
            } else {
                EXPECT_TRUE(written == storedForm(c.container)) << "stored form, " << written.size() << " bytes";
                EXPECT_TRUE(decodedForm(written) == c.container) << "the stored form decodes to the container";
            }
            EXPECT_EQ(outputFolder(), std::set<std::string>{"c.ddp"});
        }
    }
}

// An input of any size is written in the same few megabytes: the tool runs within an address
// space smaller than its input.
TEST_F(MakeDdpTool, MemoryDoesNotGrowWithTheInput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build cannot run within a bounded address space";
#endif
    const fs::path large = inputs_ / "large.bin";
    makeSparseFile(large, 96u << 20);
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "stored");
        std::vector<std::string> arguments{"/dev/null", "OTX=" + otx_.string(), "FLASH=" + large.string()};
        if (plain) arguments.insert(arguments.begin(), "--plain");
        const ToolRun result = run(arguments, addressSpaceOf(48 * 1024));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, "");
    }
}

// An input too large for an entry (its length field has 32 bits) is refused at once: it is not
// read first, not even into a bounded address space.
TEST_F(MakeDdpTool, AnInputTooLargeForAnEntryIsRefusedBeforeItIsRead) {
    const fs::path huge = inputs_ / "huge.bin";
    makeSparseFile(huge, std::uint64_t{UINT32_MAX} + 1);
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "stored");
        std::vector<std::string> arguments{output_.string(), "OTX=" + otx_.string(), "FLASH=" + huge.string()};
        if (plain) arguments.insert(arguments.begin(), "--plain");
        const ToolRun result = run(arguments, addressSpaceOf(48 * 1024));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "vorm-make-ddp: " + huge.string() + " is larger than an entry can be\n");
        EXPECT_EQ(vormtest::readFile(output_), OldOutput);
        EXPECT_EQ(outputFolder(), std::set<std::string>{"c.ddp"});
    }
}

}  // namespace
