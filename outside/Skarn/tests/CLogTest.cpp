#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/SkarnVersion.h"
#include "outside/Skarn/tests/SkarnFixture.h"

namespace skarntest {

struct Base {
    virtual ~Base() = default;
    void work() { VORM_LOG_OBJ(Vorm::logWARNING, "Base::work") << "from base"; }
};
struct Derived : Base {};
template <typename T>
struct Box {};

namespace {

using Vorm::CLog;

const std::string TimeAndLevel = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";

TEST_F(SkarnTest, LineIsWrittenOnlyWhenReportingLevelReachesItsLevel) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    int expected = 0;
    for (int reporting = 0; reporting < Vorm::LogLevelCount; ++reporting) {
        ASSERT_TRUE(CLog::ReportingLevel(Vorm::logAPP, static_cast<Vorm::TLogLevel>(reporting)));
        for (int level = 0; level < Vorm::LogLevelCount; ++level) {
            SCOPED_TRACE("reporting " + std::to_string(reporting) + ", line " + std::to_string(level));
            int evaluated = 0;
            const auto mark = [&] { return ++evaluated; };
            VORM_LOG(static_cast<Vorm::TLogLevel>(level), "f") << "r" << reporting << "l" << level << " " << mark();
            const bool on = reporting >= level;
            EXPECT_EQ(CLog::Enabled(Vorm::logAPP, static_cast<Vorm::TLogLevel>(level)), on);
            EXPECT_EQ(evaluated, on ? 1 : 0) << "a filtered line must not be formatted";
            expected += on;
        }
    }
    // The macro is one statement: an else after it belongs to the enclosing if.
    const bool yes = true;
    if (yes)
        VORM_LOG(Vorm::logERROR, "f") << "then branch";
    else
        VORM_LOG(Vorm::logERROR, "f") << "else branch";
    ++expected;
    // A line object made without the check is filtered all the same.
    CLog::ReportingLevel(Vorm::logAPP, Vorm::logINFO);
    CLog(Vorm::logAPP).Get(Vorm::logTRACE, Vorm::logAPP) << "unchecked";
    // Levels of one subsystem leave the others alone.
    CLog::ReportingLevel(Vorm::logPDU, Vorm::logERROR);
    EXPECT_EQ(CLog::ReportingLevel(Vorm::logAPP), Vorm::logINFO);

    const auto lines = fileLines(path);
    ASSERT_EQ(static_cast<int>(lines.size()), expected);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("unchecked"), std::string::npos);
        EXPECT_EQ(line.find("else branch"), std::string::npos);
    }
    EXPECT_NE(lines[lines.size() - 2].find(":f:r4l4 1"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find(":f:then branch"), std::string::npos) << lines.back();
}

TEST_F(SkarnTest, LineHoldsThreadSourceLineFunctionAndText) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    VORM_LOG(Vorm::logTRACE, "main") << "Starting..";
    const int fileLine = __LINE__ - 1;
    Derived object;
    object.work();
    Box<int> box;
    VORM_LOG_TO(Vorm::logAPP, Vorm::logERROR, Vorm::className(typeid(box).name()), "Box::run") << "";

    const auto lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3u);
    const std::string tid = CLog::ThreadId();
    EXPECT_EQ(tid, [] {
        char text[24];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(::gettid()));
        return std::string(text);
    }());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^" + TimeAndLevel + "TRACE " + tid + ":CLogTest\\.cpp:" +
                                                      std::to_string(fileLine) + ":main:Starting\\.\\.$")))
        << lines[0];
    // The origin of a member is the run-time type of the object, not the class of the member.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("^" + TimeAndLevel + "WARNING " + tid + ":skarntest::Derived:\\d+:Base::work:from base$")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex("^" + TimeAndLevel + "ERROR " + tid + ":skarntest::Box<int>:\\d+:Box::run:$")))
        << lines[2];
}

TEST_F(SkarnTest, ControlCharactersCannotStartAnotherLine) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    VORM_LOG(Vorm::logWARNING, "f") << "a\nTRACE 1:x.cpp:1:g:forged\r\tb\x7f\n\n";
    const auto lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":f:a\\x0aTRACE 1:x.cpp:1:g:forged\\x0d\tb\\x7f"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].back(), 'f');
}

TEST(SkarnNames, ClassNameDemanglesRunTimeTypeNames) {
    const struct {
        const char* typeName;
        std::string expected;
    } cases[] = {
        {typeid(int).name(), "int"},
        {typeid(Derived).name(), "skarntest::Derived"},
        {typeid(Box<Derived>).name(), "skarntest::Box<skarntest::Derived>"},
        {"not a type name", "not a type name"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Vorm::className(c.typeName), c.expected);
    EXPECT_STREQ(Vorm::sourceName("/a/b/c.cpp"), "c.cpp");
    EXPECT_STREQ(Vorm::sourceName("c.cpp"), "c.cpp");
}

TEST(SkarnNames, SubsystemsAndLevelsRoundTrip) {
    const char* subsystems[] = {"APP", "PDU", "OTXLOG", "OTX", "ODX", "COM", "FLASH", "TEST"};
    for (int s = 0; s < Vorm::LogSubSysCount; ++s) {
        EXPECT_EQ(CLog::SubSysToString(static_cast<Vorm::TLogSubSys>(s)), subsystems[s]);
        EXPECT_EQ(CLog::SubSysFromString(subsystems[s]), s);
    }
    const char* levels[] = {"ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
    for (int l = 0; l < Vorm::LogLevelCount; ++l) {
        EXPECT_EQ(CLog::LevelToString(static_cast<Vorm::TLogLevel>(l)), levels[l]);
        EXPECT_EQ(CLog::LevelFromString(levels[l]), l);
    }
    for (const std::string bad : {"app", "", "APP ", "8"}) {
        try {
            CLog::SubSysFromString(bad);
            ADD_FAILURE() << "accepted subsystem '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown log subsystem: " + bad);
        }
    }
    EXPECT_THROW(CLog::LevelFromString("trace"), std::invalid_argument);
    EXPECT_THROW(CLog::LevelFromString("WARN"), std::invalid_argument);
}

TEST_F(SkarnTest, OutOfRangeSubsystemsAndLevelsChangeNothing) {
    EXPECT_FALSE(CLog::ReportingLevel(Vorm::logAPP, static_cast<Vorm::TLogLevel>(5)));
    EXPECT_FALSE(CLog::ReportingLevel(Vorm::logAPP, static_cast<Vorm::TLogLevel>(-1)));
    EXPECT_FALSE(CLog::ReportingLevel(static_cast<Vorm::TLogSubSys>(8), Vorm::logERROR));
    EXPECT_EQ(CLog::ReportingLevel(Vorm::logAPP), Vorm::DefaultReportingLevel);
    EXPECT_FALSE(CLog::Enabled(static_cast<Vorm::TLogSubSys>(-1), Vorm::logERROR));
    EXPECT_FALSE(CLog::OpenPipe(static_cast<Vorm::TLogSubSys>(8), (dir / "x.log").string(), CLog::OpenMode::Append));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log"));
}

TEST_F(SkarnTest, RuntimeSubsystemsEachWriteAndClearTheirOwnFile) {
    const std::pair<Vorm::TLogSubSys, const char*> table[] = {
        {Vorm::logAPP, "app.log"},       {Vorm::logOTX, "otx.log"},  {Vorm::logODX, "odx.log"},
        {Vorm::logCOM, "com.log"},       {Vorm::logPDU, "pdu.log"},  {Vorm::logFLASH, "flash.log"},
        {Vorm::logOTXLOG, "otxlog.log"}, {Vorm::logTEST, "test.log"}};
    EXPECT_TRUE(CLog::Init(dir.path().string()));
    for (const auto& [subsystem, file] : table) {
        vormtest::writeFile(dir / file, "earlier run\n");
        ASSERT_TRUE(CLog::OpenPipe(subsystem, (dir / file).string(), CLog::OpenMode::Append));
    }
    for (const auto& [subsystem, file] : table) VORM_LOG_TO(subsystem, Vorm::logINFO, "main.cpp", "main") << file;
    for (const auto& [subsystem, file] : table) {
        const auto lines = fileLines(dir / file);
        ASSERT_EQ(lines.size(), 2u) << file;
        EXPECT_EQ(lines[0], "earlier run");
        EXPECT_NE(lines[1].find(std::string(":main:") + file), std::string::npos) << lines[1];
    }

    CLog::Clear(Vorm::logPDU);
    EXPECT_EQ(std::filesystem::file_size(dir / "pdu.log"), 0u);
    EXPECT_EQ(fileLines(dir / "app.log").size(), 2u);

    CLog::Clear();
    for (const auto& [subsystem, file] : table) EXPECT_EQ(std::filesystem::file_size(dir / file), 0u) << file;
    VORM_LOG_TO(Vorm::logCOM, Vorm::logERROR, "main.cpp", "main") << "after clear";
    ASSERT_EQ(fileLines(dir / "com.log").size(), 1u);
}

TEST_F(SkarnTest, ClearRestartsAFileOpenedForReplacingAtItsStart) {
    // A file the caller opened without appending: after Clear the next line must not land at the
    // old offset behind a hole of zero bytes.
    const auto path = dir / "browser.log";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CLog::SetPipe(Vorm::logAPP, file, ""), nullptr);
    VORM_LOG(Vorm::logTRACE, "WinMain") << std::string(1000, 'x');
    CLog::Clear(Vorm::logAPP);
    VORM_LOG(Vorm::logTRACE, "WinMain") << "short";
    const auto lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(path), lines[0].size() + 1);
    EXPECT_EQ(CLog::SetPipe(Vorm::logAPP, nullptr, ""), file);
    std::fclose(file);
}

TEST_F(SkarnTest, PipesAreBoundReplacedAndOpenedSafely) {
    const auto first = dir / "first.log";
    FILE* callerFile = std::fopen(first.c_str(), "a");
    ASSERT_NE(callerFile, nullptr);
    EXPECT_EQ(CLog::SetPipe(Vorm::logAPP, callerFile, first.string()), nullptr);
    VORM_LOG(Vorm::logERROR, "f") << "one";

    // OpenPipe replaces the caller's file, which SetPipe's result hands back untouched.
    const auto second = dir / "second.log";
    vormtest::writeFile(second, "old content\n");
    ASSERT_TRUE(CLog::OpenPipe(Vorm::logAPP, second.string(), CLog::OpenMode::Replace));
    VORM_LOG(Vorm::logERROR, "f") << "two";
    EXPECT_EQ(fileLines(second).size(), 1u) << "Replace empties an earlier file";

    // The owned file: created 0600, close-on-exec.
    const auto third = dir / "third.log";
    ASSERT_TRUE(CLog::OpenPipe(Vorm::logAPP, third.string(), CLog::OpenMode::Append));
    struct stat st {};
    ASSERT_EQ(::stat(third.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != third) continue;
        ++found;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(found, 1);

    // A file that cannot be opened keeps the current binding.
    EXPECT_FALSE(CLog::OpenPipe(Vorm::logAPP, (dir / "missing" / "x.log").string(), CLog::OpenMode::Append));
    VORM_LOG(Vorm::logERROR, "f") << "three";
    EXPECT_EQ(fileLines(third).size(), 1u);

    // Unbinding closes the owned file and hands nothing back; later lines are dropped.
    EXPECT_EQ(CLog::SetPipe(Vorm::logAPP, nullptr, ""), nullptr);
    VORM_LOG(Vorm::logERROR, "f") << "four";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), ec), third);
    }

    // The caller's file still works and holds only its own line.
    EXPECT_EQ(std::fputs("caller\n", callerFile), 1);
    std::fclose(callerFile);
    const auto lines = fileLines(first);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(":f:one"), std::string::npos);
    EXPECT_EQ(lines[1], "caller");
}

TEST_F(SkarnTest, InitAcceptsAnEmptyTextOrAnExistingFolder) {
    EXPECT_TRUE(CLog::Init(""));
    EXPECT_TRUE(CLog::Init(dir.path().string()));
    EXPECT_FALSE(CLog::Init((dir / "missing").string()));
    vormtest::writeFile(dir / "file", "x");
    EXPECT_FALSE(CLog::Init((dir / "file").string()));
}

TEST_F(SkarnTest, ConcurrentLinesNeverInterleave) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    constexpr int Threads = 8;
    constexpr int Lines = 1000;
    std::atomic<bool> writing{true};
    std::atomic<int> partialReads{0};
    std::atomic<int> reads{0};
    // A reader that reads the log back while it grows sees whole lines only.
    std::thread reader([&] {
        while (writing) {
            auto retriever = CLog::GetLogRetriever(Vorm::logAPP, 50);
            for (const auto& entry : retriever->GetEntries(0))
                if (entry.size() < 600 || entry.back() != '#') ++partialReads;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            const std::string payload(600, static_cast<char>('a' + t));
            for (int i = 0; i < Lines; ++i)
                VORM_LOG(Vorm::logDEBUG, "writer") << t << ' ' << i << ' ' << payload << '#';
        });
    for (auto& w : writers) w.join();
    ASSERT_TRUE(vormtest::waitFor([&] { return reads.load() > 0; }));
    writing = false;
    reader.join();
    EXPECT_EQ(partialReads.load(), 0);

    const std::regex head("^" + TimeAndLevel + "DEBUG [0-9a-f]+:CLogTest\\.cpp:\\d+:writer:(\\d) (\\d+) $");
    std::vector<int> next(Threads, 0);
    int count = 0;
    for (const auto& line : fileLines(path)) {
        ASSERT_GE(line.size(), 601u);
        const std::string prefix = line.substr(0, line.size() - 601);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(prefix, m, head)) << prefix;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(line.substr(prefix.size()), std::string(600, static_cast<char>('a' + t)) + '#');
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
        ++count;
    }
    EXPECT_EQ(count, Threads * Lines);
}

// A line goes out in one write, whatever its length, so that a writer killed meanwhile leaves no
// part of a line for the next one to run into. A socket of records shows the writes: one record
// per write.
TEST_F(SkarnTest, EachLineGoesOutInOneWrite) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    FILE* file = ::fdopen(ends[0], "w");
    ASSERT_NE(file, nullptr);
    CLog::SetPipe(Vorm::logAPP, file, "");
    std::vector<char> record(1 << 20);
    for (const std::size_t length : {10, 4095, 4096, 5000, 12000, 100000}) {
        SCOPED_TRACE(length);
        const std::string payload(length, 'p');
        VORM_LOG(Vorm::logERROR, "f") << payload;
        const ssize_t n = ::recv(ends[1], record.data(), record.size(), MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        const std::string line(record.data(), static_cast<std::size_t>(n));
        EXPECT_TRUE(std::regex_search(line, std::regex("^" + TimeAndLevel + "ERROR [0-9a-f]+:CLogTest\\.cpp:\\d+:f:p")))
            << line.substr(0, 100);
        EXPECT_TRUE(line.size() > length && line.compare(line.size() - length - 1, length + 1, payload + '\n') == 0)
            << n << " bytes in the first write";
        EXPECT_EQ(::recv(ends[1], record.data(), record.size(), MSG_DONTWAIT), -1) << "a second write";
    }
    CLog::SetPipe(Vorm::logAPP, nullptr, "");
    std::fclose(file);
    ::close(ends[1]);
}

// A writer killed half-way through a long line (the system may end a write between pages) leaves
// the file without its line feed: the next line, of this process or another, starts on a line of
// its own rather than running into that part. A file that ends with a line feed gets no blank line.
TEST_F(SkarnTest, LineAfterAPartLeftByAKilledWriterStartsOnItsOwnLine) {
    const auto path = dir / "app.log";
    vormtest::writeFile(path, "whole line\n");
    ASSERT_TRUE(CLog::OpenPipe(Vorm::logAPP, path.string(), CLog::OpenMode::Append));
    VORM_LOG(Vorm::logERROR, "f") << "first";
    // Another process's writer, killed while it wrote.
    {
        const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(other, 0);
        const std::string part = "2024-05-02 10:00:00.000 ERROR 1:other.cpp:1:f:" + std::string(5000, 'k');
        ASSERT_EQ(::write(other, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        ::close(other);
    }
    VORM_LOG(Vorm::logERROR, "f") << "second";
    VORM_LOG(Vorm::logERROR, "f") << "third";
    const auto lines = fileLines(path);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "whole line");
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("^" + TimeAndLevel + "ERROR .*:f:first$"))) << lines[1];
    EXPECT_EQ(lines[2].size(), 5000u + 46u) << lines[2].substr(0, 100);
    EXPECT_TRUE(std::regex_search(lines[3], std::regex("^" + TimeAndLevel + "ERROR .*:f:second$")))
        << lines[3].substr(0, 100);
    EXPECT_TRUE(std::regex_search(lines[4], std::regex("^" + TimeAndLevel + "ERROR .*:f:third$"))) << lines[4];
}

// The end of the file is checked before each line whatever happened to it since this process's
// last line: emptied, cut, or written anew up to the very size it had, with or without a line end.
TEST_F(SkarnTest, EachLineStartsOnALineOfItsOwnWhateverBecameOfTheFile) {
    const auto path = bindFile(Vorm::logAPP, "app.log");
    const struct {
        const char* name;
        std::function<void(int fd, off_t size)> change;
    } cases[] = {
        {"nothing", [](int, off_t) {}},
        {"emptied", [](int fd, off_t) { ASSERT_EQ(::ftruncate(fd, 0), 0); }},
        {"cut inside the last line", [](int fd, off_t size) { ASSERT_EQ(::ftruncate(fd, size - 3), 0); }},
        {"a part after it", [](int fd, off_t) { ASSERT_EQ(::write(fd, "part", 4), 4); }},
        {"a whole line after it", [](int fd, off_t) { ASSERT_EQ(::write(fd, "whole\n", 6), 6); }},
        {"emptied, then a part as long as the file was",
         [](int fd, off_t size) {
             ASSERT_EQ(::ftruncate(fd, 0), 0);
             const std::string part(static_cast<size_t>(size), 'k');
             ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
         }},
        {"emptied, then whole lines as long as the file was",
         [](int fd, off_t size) {
             ASSERT_EQ(::ftruncate(fd, 0), 0);
             const std::string lines = std::string(static_cast<size_t>(size) - 3, 'w') + "\nw\n";
             ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLog::Clear(Vorm::logAPP);
        VORM_LOG(Vorm::logERROR, "f") << "before";
        VORM_LOG(Vorm::logERROR, "f") << "last";
        // Another writer of the file, one that a retriever's clearing or a kill may leave behind.
        const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(other, 0);
        c.change(other, static_cast<off_t>(std::filesystem::file_size(path)));
        ::close(other);
        const std::string left = vormtest::readFile(path);
        VORM_LOG(Vorm::logERROR, "f") << "next";
        const std::string content = vormtest::readFile(path);
        const std::string expected = left.empty() || left.back() == '\n' ? left : left + '\n';
        ASSERT_EQ(content.compare(0, expected.size(), expected), 0) << content;
        EXPECT_TRUE(std::regex_match(content.substr(expected.size()),
                                     std::regex(TimeAndLevel + "ERROR [0-9a-f]+:CLogTest\\.cpp:\\d+:f:next\n")))
            << content;
    }
}

// Each line of a process that logs alone costs at most four system calls: the file's write lock
// taken and given back, one read of its last byte, and the write. The memory allocator's own calls
// (a sanitizer's allocator maps memory now and then) are not the line's.
TEST_F(SkarnTest, ALineOfAProcessLoggingAloneCostsAtMostFourSystemCalls) {
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    constexpr int Lines = 200;
    const auto log = dir / "app.log";
    const auto trace = dir / "trace.txt";
    const auto mark = dir / "mark-between-lines";
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" strace -f -qq -o '" + trace.string() +
                                "' '" VORM_HELPER_skarn_log_lines "' '" + log.string() + "' " + std::to_string(Lines) +
                                " '" + mark.string() + "' 2>&1";
    int status = -1;
    const std::string output = vormtest::commandOutput(command, status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(fileLines(log).size(), static_cast<size_t>(Lines + 1));

    std::ifstream in(trace);
    std::vector<std::string> calls;
    int marks = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("access(\"" + mark.string() + "\"") != std::string::npos) {
            ++marks;
            continue;
        }
        static const std::regex memory(R"(^\d+ +(mmap|munmap|mremap|mprotect|madvise|brk)\()");
        if (marks == 1 && !std::regex_search(line, memory)) calls.push_back(line);
    }
    ASSERT_EQ(marks, 2);
    std::string listed;
    for (size_t i = 0; i < calls.size() && i < 12; ++i) listed += calls[i] + '\n';
    EXPECT_LE(calls.size(), static_cast<size_t>(4 * Lines)) << listed;
    const auto writes = std::count_if(
        calls.begin(), calls.end(), [](const std::string& call) { return call.find(" write(") != std::string::npos; });
    EXPECT_EQ(writes, Lines) << listed;
}

// The thread id in each line is the writing thread's own, also in a child made by fork.
TEST(SkarnNames, ThreadIdIsTheCallingThreadsOwn) {
    const auto hex = [](pid_t id) {
        char text[24];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(id));
        return std::string(text);
    };
    EXPECT_EQ(CLog::ThreadId(), hex(::gettid()));
    std::string other, expected;
    std::thread([&] {
        other = CLog::ThreadId();
        expected = hex(::gettid());
    }).join();
    EXPECT_EQ(other, expected);
    EXPECT_NE(other, CLog::ThreadId());

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = CLog::ThreadId();
        ::_exit(::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    const std::string said = vormtest::readToEnd(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, hex(child));
}

// What the process writes on standard output and standard error while it lives.
class OutputCapture {
public:
    OutputCapture() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
        read_ = fds[0];
        flush();
        savedOut_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        savedErr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
    }
    ~OutputCapture() {
        restore();
        ::close(read_);
    }
    // Everything written so far; the outputs are restored.
    std::string text() {
        restore();
        return vormtest::readToEnd(read_);
    }

private:
    static void flush() {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    void restore() {
        if (savedOut_ < 0) return;
        flush();
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }
    int read_ = -1;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Standard output carries the protocol frames of the suite's programs: nothing of the library
// may reach it, nor standard error while every log can be written.
TEST_F(SkarnTest, NothingReachesStandardOutputOrError) {
    OutputCapture capture;

    // No pipe bound, filtered lines, bad names, bad subsystems, clearing and reading nothing.
    EXPECT_TRUE(CLog::Init(""));
    VORM_LOG(Vorm::logERROR, "main") << "unbound";
    VORM_LOG_TO(static_cast<Vorm::TLogSubSys>(42), Vorm::logERROR, "x", "y") << "bad subsystem";
    CLog::ReportingLevel(Vorm::logAPP, Vorm::logERROR);
    VORM_LOG(Vorm::logTRACE, "main") << "filtered";
    EXPECT_THROW(CLog::SubSysFromString("NOPE"), std::invalid_argument);
    CLog::Clear();
    EXPECT_TRUE(CLog::GetLogRetriever(Vorm::logAPP, -1)->GetEntries(10).empty());
    EXPECT_FALSE(CLog::OpenPipe(Vorm::logAPP, (dir / "no" / "such.log").string(), CLog::OpenMode::Append));
    VORM_LOG(Vorm::logERROR, "main") << "still unbound";

    EXPECT_EQ(capture.text(), "");
}

// Lines that cannot be written are lost, but not silently: standard error hears it once, and again
// only after a line went through meanwhile.
TEST_F(SkarnTest, ALogThatCannotBeWrittenIsNamedOnStandardErrorOnce) {
    // Every write to the full device fails, also for root.
    FILE* full = std::fopen("/dev/full", "we");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    std::string said;
    {
        OutputCapture capture;
        CLog::SetPipe(Vorm::logAPP, full, "/dev/full");
        for (int i = 0; i < 3; ++i) VORM_LOG(Vorm::logERROR, "f") << "lost " << i;
        CLog::SetPipe(Vorm::logAPP, nullptr, "");
        said = capture.text();
    }
    std::fclose(full);
    EXPECT_EQ(said, "Cannot write the log /dev/full: No space left on device; its lines are lost\n");

    // A regular file at the size limit of its writer (a full disk acts alike): the writer is a child
    // that ignores the limit's signal, its standard error a pipe. Between its two failures, the log
    // is emptied and a line goes through.
    const auto path = dir / "limited.log";
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], 2);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        if (!CLog::OpenPipe(Vorm::logAPP, path.string(), CLog::OpenMode::Replace)) ::_exit(4);
        const std::string payload(1000, 'p');
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 8; ++i) VORM_LOG(Vorm::logERROR, "f") << round << ' ' << i << ' ' << payload;
            CLog::Clear(Vorm::logAPP);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    said = vormtest::readToEnd(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string message = "Cannot write the log " + path.string() + ": File too large; its lines are lost\n";
    EXPECT_EQ(said, message + message);
}

TEST(SkarnVersion, NamesItself) {
    EXPECT_EQ(Skarn::GetComponentName(), "Skarn");
    EXPECT_TRUE(std::regex_match(Skarn::GetComponentVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_TRUE(std::regex_match(Skarn::GetComponentDate(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace
}  // namespace skarntest
