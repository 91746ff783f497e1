// Ports handed to a program started later, by the tests' helper and by the scripts' free_port:
// never in the kernel's range of ephemeral ports, where any outgoing connection may take them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Loopback.h"
#include "testsupport/TestEnv.h"

namespace {

const std::filesystem::path Top = VORM_SOURCE_DIR;

struct Range {
    unsigned low = 0, high = 0;
};

Range ephemeralPorts() {
    Range range;
    std::istringstream(vormtest::readFile("/proc/sys/net/ipv4/ip_local_port_range")) >> range.low >> range.high;
    return range;
}

// A socket bound to 127.0.0.1 at the port (SO_REUSEADDR as a server sets it); -1 when it cannot be.
int bindLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = vormtest::loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

struct Script {
    std::vector<unsigned> ports;
    int status = -1;
};

// The lines free_port prints when the script runs it `times` times (with the range file, when
// one is named), and the loop's exit status.
Script freePorts(int times, const std::string& rangeFile = "") {
    const std::string command = "bash -c '. \"" + (Top / "scripts/free-port.sh").string() + "\" && for i in $(seq " +
                                std::to_string(times) + "); do free_port " + rangeFile + " || exit; done' 2>/dev/null";
    Script script;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return script;
    unsigned port = 0;
    while (std::fscanf(pipe, "%u", &port) == 1) script.ports.push_back(port);
    const int status = ::pclose(pipe);
    script.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return script;
}

}  // namespace

TEST(FreeLoopbackPort, OutsideTheEphemeralRangeFreeAndHandedOutOnce) {
    const Range range = ephemeralPorts();
    ASSERT_LT(range.low, range.high);
    std::set<uint16_t> ours;
    for (int i = 0; i < 200; ++i) {
        const uint16_t port = vormtest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(port >= 10000 && (port < range.low || port > range.high)) << port;
        EXPECT_TRUE(ours.insert(port).second) << port << " twice";
        const int fd = bindLoopback(port);
        EXPECT_GE(fd, 0) << port << " cannot be bound";
        if (fd >= 0) ::close(fd);
    }
    // Another process is handed none of them.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        for (int i = 0; i < 200; ++i) {
            const uint16_t port = vormtest::freeLoopbackPort();
            if (::write(pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::size_t theirs = 0;
    for (uint16_t port; ::read(pipe[0], &port, sizeof port) == sizeof port; ++theirs)
        EXPECT_EQ(ours.count(port), 0u) << port << " handed to both processes";
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(theirs, 200u);
}

TEST(FreePortScript, NeverInTheEphemeralRange) {
    const Range range = ephemeralPorts();
    const Script script = freePorts(100);
    EXPECT_EQ(script.status, 0);
    EXPECT_EQ(script.ports.size(), 100u);
    for (const unsigned port : script.ports)
        EXPECT_TRUE(port >= 10000 && port <= 65535 && (port < range.low || port > range.high)) << port;
}

TEST(FreePortScript, KeepsOutOfTheRangeItIsGivenAndOffPortsInUse) {
    vormtest::TempDir temp;
    const struct {
        const char* range;
        unsigned low, high;  // of the range given
    } cases[] = {{"20000\t60999\n", 20000, 60999}, {"10500 64000\n", 10500, 64000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        vormtest::writeFile(temp / "range", c.range);
        const Script script = freePorts(50, (temp / "range").string());
        EXPECT_EQ(script.status, 0);
        EXPECT_EQ(script.ports.size(), 50u);
        for (const unsigned port : script.ports)
            EXPECT_TRUE(port >= 10000 && port <= 65535 && (port < c.low || port > c.high)) << port;
    }
    // No room outside the range.
    vormtest::writeFile(temp / "range", "1024 65535\n");
    EXPECT_NE(freePorts(1, (temp / "range").string()).status, 0);
    // Room for 10000 alone, which a socket held here has. Another program's socket there may go
    // at any moment: the port is first taken over here.
    vormtest::writeFile(temp / "range", "10001 65535\n");
    int holder = -1;
    ASSERT_TRUE(vormtest::waitFor([&] { return (holder = bindLoopback(10000)) >= 0; })) << "port 10000 stays taken";
    ASSERT_EQ(::listen(holder, 1), 0);
    const Script taken = freePorts(1, (temp / "range").string());
    EXPECT_NE(taken.status, 0);
    EXPECT_TRUE(taken.ports.empty());
    ::close(holder);
}

// A range file that does not hold two port numbers, the first not above the second, tells nothing:
// the kernel's default range (32768-60999) is kept out of, and no port below 10000 is handed out.
TEST(FreePortScript, AnOddRangeFileCountsAsTheDefaultRange) {
    vormtest::TempDir temp;
    std::filesystem::create_directories(temp / "folder");
    vormtest::writeFile(temp / "empty", "");
    vormtest::writeFile(temp / "one", "40000\n");
    vormtest::writeFile(temp / "words", "low high\n");
    vormtest::writeFile(temp / "reversed", "60999 32768\n");
    vormtest::writeFile(temp / "beyond", "40000 70000\n");
    for (const char* name : {"empty", "one", "words", "reversed", "beyond", "folder", "missing"}) {
        SCOPED_TRACE(name);
        const Script script = freePorts(10, (temp / name).string());
        EXPECT_EQ(script.status, 0);
        EXPECT_EQ(script.ports.size(), 10u);
        for (const unsigned port : script.ports)
            EXPECT_TRUE(port >= 10000 && port <= 65535 && (port < 32768 || port > 60999)) << port;
    }
}
