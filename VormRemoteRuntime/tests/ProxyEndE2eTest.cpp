// How proxy mode ends: the built VormRemoteRuntime between a test's pipes and a simulated echo
// module in the private network namespace.
#include <atomic>
#include <csignal>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VormRemoteRuntime/tests/RemoteFixture.h"

namespace {

using namespace vormtest;

constexpr std::chrono::seconds Generous{120};

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(20261216);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Empty when equal, else where they part.
std::string differenceOf(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return "expected " + std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ", first difference at " + std::to_string(at);
}

TEST_F(RemoteRuntimeTest, ProxyDeliversEveryByteToASlowModuleAndBackAfterItsInputEnds) {
    // The module takes 16 KiB every 2 ms, so most of the input is still on its way when the
    // program's input ends.
    const auto m = module("127.0.0.2", "12345", "echo\npace 16384 2\n");
    auto program = start({"-m12345"});
    const std::string sent = randomBytes(5000000);
    program->write(sent);
    program->closeInput();

    const std::string echoed = program->outputOf(sent.size() + 1, Generous);  // until the output ends
    EXPECT_EQ(differenceOf(sent, echoed), "") << logText();
    EXPECT_EQ(program->waitForExit(Generous), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Remote end closed"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

TEST_F(RemoteRuntimeTest, ProxyWaitsForASlowModuleToTakeItsInputBeforeAnswering) {
    // The module takes 4 KiB every 20 ms and answers nothing until its input has ended: long after
    // the program's input ended, and silent far beyond the grace period, it is still taking bytes
    // the proxy's kernel holds for it.
    const auto m = module("127.0.0.2", "12345", "echo\npace 4096 20\ndefer\n");
    auto program = start({"-m12345"});
    const std::string sent = randomBytes(2000000);
    program->write(sent);
    program->closeInput();

    const std::string echoed = program->outputOf(sent.size() + 1, Generous);  // until the output ends
    EXPECT_EQ(differenceOf(sent, echoed), "") << logText();
    EXPECT_EQ(program->waitForExit(Generous), 0);
}

TEST_F(RemoteRuntimeTest, ProxyEndsWhenTheModuleStaysSilentAfterItsInputEnded) {
    // The module echoes, then keeps the connection open without a word once its input has ended.
    const auto m = module("127.0.0.2", "12345", "echo\nhold\n");
    auto program = start({"-m12345"});
    program->write("last words");
    ASSERT_EQ(program->outputOf(10), "last words");
    program->closeInput();

    EXPECT_EQ(program->waitForExit(Generous), 0);
    EXPECT_EQ(program->outputOf(11), "last words");
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Cancelled"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

TEST_F(RemoteRuntimeTest, ProxyGivesUpAModuleThatStopsTakingBytes) {
    // The module echoes its first 64 KiB, then takes nothing more and stays connected. 1 MiB fits
    // the sockets' buffers (the input ends, bytes wait in the kernel); 16 MiB keeps the proxy's
    // write to the module blocked. Both programs run at once: each waits out the 30 s stall period.
    const auto m = module("127.0.0.2", "12345", "echo\nstall 65536\n");
    struct Case {
        std::size_t size;
        std::unique_ptr<ProgramProcess> program;
        std::thread writer;
    };
    std::vector<Case> cases(2);
    cases[0].size = std::size_t(1) << 20;
    cases[1].size = std::size_t(16) << 20;
    const std::string sent = randomBytes(cases[1].size);
    for (Case& c : cases) {
        c.program = start({"-m12345"});
        c.writer = std::thread([&c, &sent] {
            try {
                c.program->write(sent.substr(0, c.size));  // fails once the program has closed its input
            } catch (const std::exception&) {
            }
            c.program->closeInput();
        });
    }
    for (Case& c : cases) {
        const int code = c.program->waitForExit(Generous);
        EXPECT_EQ(code, 1) << c.size;
        if (code == -1) ::kill(c.program->pid(), SIGKILL);  // so that the writer ends
        c.writer.join();
        EXPECT_TRUE(c.program->errorContains("Module 12345 took no byte for 30 s while bytes waited for it: given up"))
            << c.size << ": " << c.program->error();
        EXPECT_EQ(differenceOf(sent.substr(0, 65536), c.program->outputOf(65537)), "") << c.size;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:The module took no byte for 30000 ms"), std::string::npos)
        << log;
}

TEST_F(RemoteRuntimeTest, ProxyFailsWhenItsModuleIsKilledDuringATransfer) {
    // A stream that never ends: the transfer is under way whenever the module is killed.
    const auto m = module("127.0.0.2", "12345", "echo\n");
    auto program = start({"-m12345"});
    std::thread writer([&] {
        const std::string block = randomBytes(65536);
        try {
            for (;;) program->write(block);  // until the program has ended
        } catch (const std::exception&) {
        }
        program->closeInput();
    });
    EXPECT_GE(program->outputOf(std::size_t(1) << 20, Generous).size(), std::size_t(1) << 20);
    ::kill(m->process().pid(), SIGKILL);

    const int code = program->waitForExit(Generous);
    EXPECT_EQ(code, 1) << logText();
    if (code == -1) ::kill(program->pid(), SIGKILL);  // so that the writer ends
    writer.join();
    EXPECT_TRUE(program->errorContains("The connection to module 12345 failed: Error: ")) << program->error();
}

TEST_F(RemoteRuntimeTest, ProxyEndsWhenNothingReadsItsOutputAnyMore) {
    // The reader closes the output after 100 KiB of a stream that never ends (the write to it
    // fails), or after a round trip while nothing flows any more (no write that could fail); the
    // input stays open in both.
    const auto m = module("127.0.0.2", "12345", "echo\n");
    for (const std::size_t seen : {std::size_t(100000), std::size_t(0)}) {
        auto program = start({"-m12345"});
        std::atomic<bool> writing{seen > 0};
        std::thread writer([&] {
            const std::string line(4096, 'y');
            try {
                while (writing.load()) program->write(line);  // until the program has closed its input
            } catch (const std::exception&) {
            }
        });
        if (seen == 0) {  // connected: a round trip, then silence
            program->write("hello");
            EXPECT_EQ(program->outputOf(5, Generous), "hello");
        }
        program->closeOutputAfter(seen);

        const int code = program->waitForExit(Generous);
        EXPECT_EQ(code, 0) << seen << ": " << logText();
        if (code == -1) ::kill(program->pid(), SIGKILL);  // so that the writer ends
        writing = false;
        writer.join();
        EXPECT_NE(logText().find("RemoteRuntime::Proxy::ReadWrite:Nothing reads the output any more"),
                  std::string::npos)
            << seen << ": " << logText();
    }
}

TEST_F(RemoteRuntimeTest, ProxyEndsAtOnceWhenItsClientGoesDuringAnUploadTheModuleDoesNotTake) {
    // The module echoes its first 64 KiB, then takes nothing more while 16 MiB keep the proxy's
    // write to it blocked; then the client stops reading the output. Its input stays open while the
    // test's write to it is blocked and closes once the program has ended.
    const auto m = module("127.0.0.2", "12345", "echo\nstall 65536\n");
    auto program = start({"-m12345"});
    const std::string sent = randomBytes(std::size_t(16) << 20);
    std::thread writer([&] {
        try {
            program->write(sent);  // fails once the program has closed its input
        } catch (const std::exception&) {
        }
        program->closeInput();
    });
    EXPECT_EQ(differenceOf(sent.substr(0, 65536), program->outputOf(65536, Generous)), "");
    EXPECT_TRUE(waitFor([&] { return program->inputFull(); }, Generous));  // the write to the module is blocked
    program->closeOutputAfter(0);

    const int code = program->waitForExit(Generous);
    EXPECT_EQ(code, 0) << logText();
    if (code == -1) ::kill(program->pid(), SIGKILL);  // so that the writer ends
    writer.join();
    EXPECT_FALSE(program->errorContains("took no byte", Generous)) << program->error();  // until the error text ends
    const std::string log = logText();
    EXPECT_NE(log.find("RemoteRuntime::Proxy::ReadWrite:Nothing reads the output any more"), std::string::npos) << log;
    EXPECT_EQ(log.find("The module took no byte"), std::string::npos) << log;
    EXPECT_NE(log.find("main:Done.."), std::string::npos) << log;
}

}  // namespace
