// Ports handed to a program started later, by the tests' helper and by the scripts' free_port:
// never in the kernel's range of ephemeral ports, where any outgoing connection may take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// one is named), and the loop's exit status. Its claims are kept in a folder of their own.
Script freePorts(int times, const std::string& rangeFile = "") {
    const vormtest::TempDir claims;
    const std::string command = "VORM_PORT_CLAIMS='" + claims.path().string() + "' bash -c '. \"" +
                                (Top / "scripts/free-port.sh").string() + "\" && for i in $(seq " +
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

// A socket table as /proc/net/tcp (or tcp6) lists it: a heading, then a socket at each local port.
std::string socketTable(const std::vector<unsigned>& ports, bool v6) {
    std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    char line[256];
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char* address = v6 ? "00000000000000000000000001000000" : "0100007F";
        std::snprintf(line, sizeof line,
                      "%4zu: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000  1000        0 %zu 1 "
                      "0000000000000000 20 4 30 10 -1\n",
                      i, address, ports[i], address, 40000 + unsigned(i % 20000), 100000 + i);
        table += line;
    }
    return table;
}

// free-port.sh sourced in a bash script run in the folder, with the claims in claims/ and the
// socket tables tcp and tcp6 there (none: no socket): its standard output and error.
struct Shell {
    std::string output;
    int status = -1;
};
Shell portScript(const std::filesystem::path& folder, const std::string& body) {
    vormtest::writeFile(folder / "script.sh",
                        "free_port_sh='" + (Top / "scripts/free-port.sh").string() + "'\n. \"$free_port_sh\"\n" + body);
    const std::string command = "cd '" + folder.string() + "' && VORM_PORT_CLAIMS='" + (folder / "claims").string() +
                                "' VORM_SOCKET_TABLES='" + (folder / "tcp").string() + " " +
                                (folder / "tcp6").string() + "' bash script.sh 2>&1";
    Shell shell;
    shell.output = vormtest::commandOutput(command, shell.status);
    return shell;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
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

// Claims leave no file once the processes that made them have ended: a forked child removes its
// own at its exit, and those that a process ending without exit() left (as killed) go with the
// next exit of a process that claimed there.
TEST(FreeLoopbackPort, ClaimsLeaveNoFileOnceTheirProcessesEnd) {
    vormtest::freeLoopbackPort();  // this process holds a claim of its own
    const vormtest::TempDir temp;
    const std::filesystem::path claims = temp / "claims";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("VORM_PORT_CLAIMS", claims.c_str(), 1);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            for (int i = 0; i < 5; ++i)
                if (vormtest::freeLoopbackPort() == 0) ::_exit(1);
            ::_exit(0);
        }
        int status = 0;
        if (grandchild < 0 || ::waitpid(grandchild, &status, 0) != grandchild || status != 0) ::_exit(2);
        for (int i = 0; i < 5; ++i)
            if (vormtest::freeLoopbackPort() == 0) ::_exit(3);
        std::exit(std::filesystem::is_empty(claims) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(claims)) left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "");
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
    // at any moment: the port is first taken over here. A socket of another copy of this test may
    // be bound there too (both reuse the address) until one of them listens.
    vormtest::writeFile(temp / "range", "10001 65535\n");
    int holder = -1;
    ASSERT_TRUE(vormtest::waitFor([&] {
        holder = bindLoopback(10000);
        if (holder >= 0 && ::listen(holder, 1) == 0) return true;
        if (holder >= 0) ::close(holder);
        return false;
    })) << "port 10000 stays taken";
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

// Among 40,000 sockets of both tables, the one port of the room outside the range that none has
// is picked; a second pick finds it claimed, and with that port taken as well none is in use.
TEST(FreePortScript, PicksThePortNoSocketHasAmongFortyThousand) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "11000 65535\n");  // the room: 10000-10999
    std::vector<unsigned> v4, v6;
    for (unsigned port = 10000; port < 11000; ++port)
        if (port != 10500) (port % 2 ? v6 : v4).push_back(port);
    while (v4.size() + v6.size() < 40000) (v4.size() < 20000 ? v4 : v6).push_back(11000 + unsigned(v4.size() % 50000));
    vormtest::writeFile(temp / "tcp", socketTable(v4, false));
    vormtest::writeFile(temp / "tcp6", socketTable(v6, true));
    Shell shell = portScript(temp.path(), "free_port range && free_port range\n");
    EXPECT_NE(shell.status, 0);
    EXPECT_EQ(shell.output.substr(0, shell.output.find('\n')), "10500") << shell.output;
    EXPECT_NE(shell.output.find("free_port: no free port outside the ephemeral range 11000-65535 from 10000 up could "
                                "be claimed"),
              std::string::npos)
        << shell.output;

    v6.push_back(10500);
    vormtest::writeFile(temp / "tcp6", socketTable(v6, true));
    shell = portScript(temp.path(), "free_port range\n");
    EXPECT_NE(shell.status, 0);
    EXPECT_NE(
        shell.output.find("free_port: every port outside the ephemeral range 11000-65535 from 10000 up is in use"),
        std::string::npos)
        << shell.output;
    EXPECT_NE(shell.output.find("net.ipv4.ip_local_port_range"), std::string::npos) << shell.output;
}

// With no room outside the range the message names the kernel setting that makes room.
TEST(FreePortScript, NoRoomNamesTheSettingToChange) {
    vormtest::TempDir temp;
    for (const char* range : {"1024 65535", "10000 65535"}) {
        SCOPED_TRACE(range);
        vormtest::writeFile(temp / "range", std::string(range) + "\n");
        const Shell shell = portScript(temp.path(), "free_port range\n");
        EXPECT_NE(shell.status, 0);
        EXPECT_NE(shell.output.find("no port outside the ephemeral range"), std::string::npos) << shell.output;
        EXPECT_NE(shell.output.find("sysctl -w net.ipv4.ip_local_port_range="), std::string::npos) << shell.output;
    }
}

// A port picked stays claimed by the shell that picked it, until it releases its claims or ends:
// no other process is handed it meanwhile, even with nothing listening on it yet.
TEST(FreePortScript, APickIsClaimedUntilReleasedOrTheShellEnds) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "10003 65535\n");  // the room: 10000-10002
    const Shell shell = portScript(temp.path(), R"sh(
other() { bash -c '. "$1"; free_port range' _ "$free_port_sh" 2>&1; }
claim_port a range && claim_port b range && claim_port c range || exit
echo "held $(printf '%s\n' "$a" "$b" "$c" | sort -n | tr '\n' ' ')"
echo "while held: $(other)"
release_ports
echo "files left: $(ls claims | wc -l)"
echo "after release: $(other)"
bash -c '. "$1"; claim_port a range; claim_port b range; claim_port c range; echo "ended holding $a $b $c"' _ "$free_port_sh"
echo "after its end: $(other)"
)sh");
    EXPECT_EQ(shell.status, 0);
    const std::vector<std::string> said = lines(shell.output);
    ASSERT_EQ(said.size(), 6u) << shell.output;
    EXPECT_EQ(said[0], "held 10000 10001 10002 ");
    EXPECT_EQ(said[1].rfind("while held: free_port: no free port outside the ephemeral range 10003-65535 from "
                            "10000 up could be claimed",
                            0),
              0u)
        << said[1];
    EXPECT_EQ(said[2], "files left: 0");
    const std::set<std::string> room = {"10000", "10001", "10002"};
    EXPECT_EQ(room.count(said[3].substr(said[3].find(": ") + 2)), 1u) << said[3];
    EXPECT_EQ(said[4].rfind("ended holding 100", 0), 0u) << said[4];
    EXPECT_EQ(room.count(said[5].substr(said[5].find(": ") + 2)), 1u) << said[5];
}

// Picks by shells one after the other, each ending (and so releasing) before the next, spread over
// the room: among 40 picks from 10000 ports, three repeats already happen about once in ten
// thousand runs.
TEST(FreePortScript, PicksOfShellsOneAfterTheOtherSpread) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "20000 65535\n");  // the room: 10000-19999
    const Shell shell = portScript(temp.path(), "for i in $(seq 40); do echo \"$(free_port range)\"; done\n");
    ASSERT_EQ(shell.status, 0);
    const std::vector<std::string> picks = lines(shell.output);
    ASSERT_EQ(picks.size(), 40u) << shell.output;
    const std::set<std::string> distinct(picks.begin(), picks.end());
    EXPECT_GE(distinct.size(), 38u) << shell.output;
}

// A port the tests' helper has handed out is claimed as the scripts claim theirs: a shell finds it
// claimed, here where it is the only port of the room that no socket has.
TEST(FreePortScript, APortTheTestsHoldIsNotPicked) {
    vormtest::TempDir temp;
    ::setenv("VORM_PORT_CLAIMS", (temp / "claims").c_str(), 1);
    const uint16_t held = vormtest::freeLoopbackPort();
    ::unsetenv("VORM_PORT_CLAIMS");
    ASSERT_NE(held, 0);
    // The room: 10000 up to the port held, every other port of it in use.
    vormtest::writeFile(temp / "range", held < 65535 ? std::to_string(held + 1) + " 65535\n" : "10000 65534\n");
    std::vector<unsigned> used;
    for (unsigned port = 10000; port < held && held < 65535; ++port) used.push_back(port);
    vormtest::writeFile(temp / "tcp", socketTable(used, false));
    const Shell shell = portScript(temp.path(), "free_port range\n");
    EXPECT_NE(shell.status, 0);
    EXPECT_NE(shell.output.find("free_port: no free port outside the ephemeral range"), std::string::npos)
        << shell.output;
}

// Shells picking at the same moment, each holding its pick until all have picked, are handed
// distinct ports, each of the room once.
TEST(FreePortScript, ShellsPickingSideBySideGetDistinctPorts) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "10006 65535\n");  // the room: 10000-10005
    // The gate, locked here until every shell has printed its pick.
    const int gate = ::open((temp / "gate").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    vormtest::writeFile(temp / "script.sh", R"(
for i in 1 2 3 4 5 6; do
  bash -c '. "$1"; free_port range || echo 0; flock -s gate true' _ ")" +
                                                (Top / "scripts/free-port.sh").string() + R"(" &
done
wait
)");
    const std::string command = "cd '" + temp.path().string() + "' && VORM_PORT_CLAIMS='" + (temp / "claims").string() +
                                "' VORM_SOCKET_TABLES=/dev/null bash script.sh 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned> ports;
    unsigned port = 0;
    while (ports.size() < 6 && std::fscanf(pipe, "%u", &port) == 1) ports.push_back(port);
    ::flock(gate, LOCK_UN);
    ::close(gate);
    ::pclose(pipe);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<unsigned>{10000, 10001, 10002, 10003, 10004, 10005}));
}

// A claim file that cannot be opened (here a link into a folder that does not exist) is named,
// rather than counted as claimed by another shell.
TEST(FreePortScript, AClaimFileThatCannotBeOpenedIsNamed) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "10001 65535\n");  // the room: 10000
    std::filesystem::create_directories(temp / "claims");
    std::filesystem::create_symlink(temp / "none" / "10000", temp / "claims" / "10000");
    const Shell shell = portScript(temp.path(), "free_port range\n");
    EXPECT_NE(shell.status, 0);
    EXPECT_EQ(shell.output,
              "free_port: cannot open " + (temp / "claims" / "10000").string() + " to claim port 10000\n");
}

// Every user's demos claim in one folder: a claim file can be opened by any user's shell to try
// its lock, whatever the umask of the shell that made it.
TEST(FreePortScript, AClaimFileCanBeOpenedByEveryUserWhateverTheUmask) {
    vormtest::TempDir temp;
    vormtest::writeFile(temp / "range", "10001 65535\n");  // the room: 10000
    const Shell shell =
        portScript(temp.path(), "umask 077\nclaim_port p range && echo \"$p\" && stat -c %a claims/$p\n");
    EXPECT_EQ(shell.status, 0);
    EXPECT_EQ(shell.output, "10000\n644\n");
}
