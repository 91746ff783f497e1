#pragma once
// Scenario of a simulated VCI module: one setting or answer step per line, '#' starts a comment.
//
//   address 127.0.0.2       address the module announces from and serves on (required)
//   key 12345               module key, 0 to 4294967295 (default 0)
//   period 500              milliseconds between announcements; 0 never announces (default 1000)
//   port 1415               TCP port of the module's runtime (default 1415)
//   junk 0 12 32 2000       datagrams of these lengths sent to the group before each announcement
//   also 127.0.0.3 777      a further module of this process at that address with that key: it
//                           announces right after the first and serves the same answers
//   echo                    the TCP port echoes every byte instead of speaking the extension protocol
//   pace 16384 2            the echo reads at most 16384 bytes at a time (1 to 512000) and pauses
//                           2 ms after each read: a slow reader (default: 512000 bytes, no pause)
//   hold                    the echo keeps a connection open, silent, once its input has ended
//   defer                   the echo answers nothing until its input has ended, then sends back
//                           all of it (at most 64 MiB are held; more sends back what is held)
//   stall 100000            the echo stops reading once it has taken that many bytes and keeps the
//                           connection open, silent, until the process ends
//   answer <Request> <step> [argument]
//
// The answer steps of a request name run in order for every request of that name:
//   progress <text>   a "Progress" response with the request's id
//   event <text>      an "Event" response with id 0
//   foreign <text>    a "Success" response with the id "otherId"
//   delay <ms>        waits
//   success <text>    the final "Success" with the text
//   fail <text>       the final "Fail" with the text
//   echo              the final "Success" with the request's parameters
//   sized <bytes>     the final "Success" with a text of that many bytes
//   drop              closes the connection
//   reset             resets the connection, as a module whose runtime crashes does
//   oversized         writes a frame header announcing 1048576 bytes
//   silence           answers nothing more
// "GetVersions" without answer steps is answered with the module's version record; other names
// without steps are answered "Fail".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorm::simvci {

struct AnswerStep {
    std::string kind;
    std::string argument;
};

struct ModuleIdentity {
    std::string address;
    uint32_t key = 0;
};

struct Scenario {
    std::string address;
    uint32_t key = 0;
    std::vector<ModuleIdentity> further;
    uint32_t periodMillis = 1000;
    uint16_t port = 1415;
    std::vector<uint32_t> junkLengths;
    bool echo = false;
    uint32_t echoChunk = 512000;
    uint32_t echoPauseMillis = 0;
    bool echoHold = false;
    bool echoDeferred = false;
    uint64_t echoStallAfter = UINT64_MAX;  // bytes taken before the echo stops reading
    std::map<std::string, std::vector<AnswerStep>> answers;
};

// Reads the scenario text; a line it cannot read throws std::runtime_error naming its number.
Scenario parseScenario(const std::string& text);
Scenario loadScenario(const std::string& path);

}  // namespace vorm::simvci
