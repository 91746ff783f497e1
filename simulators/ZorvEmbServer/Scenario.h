#pragma once
// The scenario of the simulated local D-PDU server ZORV_EMB: the file "ZORV_EMB.scenario" beside
// the program, one directive a line; blank lines and lines starting with '#' are skipped. Numbers
// are decimal or 0x-hexadecimal; <hex> is pairs of hexadecimal digits. Where they overlap with
// SimPDU's scenario (simulators/SimPDU/Scenario.h) the forms are the same.
//
//   port <n>                           the TCP port on 127.0.0.1 (required)
//   idle <ms>                          end this long after the last client left (default 5000);
//                                      before the first client came, at least 10 s
//   log <file>                         append every request line served to the file, and a note
//                                      "ZORV_EMB: client <n>: ..." for each line refused or dropped
//                                      and each client dropped (without it notes go to standard error);
//                                      refusals at most one a second for each client, with a count
//   module <typeId> <status> <name>    module 1; status READY, NOT_READY, NOT_AVAIL, AVAIL or a
//                                      number; the name is the rest of the line
//   version <hex>                      the 160 bytes of PDUGetVersion (default: made from the name)
//   object <type> <id> <name>          an object id PDUGetObjectId answers (type e.g. 0x8025); the
//                                      I/O controls (0x8023) are known without it, 1 to 23
//   comparam <hex>                     a ComParam every new link starts with, as on the wire
//                                      (item type, id, data type, class, value)
//   response <request hex> <response hex> [<delay ms>]
//                                      result of a ComPrimitive with that request, sent as a link
//                                      event (status EXECUTING, the result, status FINISHED);
//                                      a SENDRECV with cycle counts -1 or above 1 gets one result
//                                      a cycle, every Time ms, until it ends or is cancelled
//   status <code> <status>             the command code answers a failure with that status
//   fault <kind> <code> [<ms>]         how the reply of that command code goes wrong, once:
//                                      late (after ms), split (two writes ms apart), joined (with an
//                                      event in one write), close ("C" instead), abort (connection
//                                      dropped), garbage (a garbage block first), linefeed (the
//                                      block begins with a line feed), overrun (counts beyond the
//                                      reply), actlen (ParamActLen above ParamMaxLen), maxlen
//                                      (ParamMaxLen 0xFFFFFFFF), silent (no reply at all)
//   burst <count>                      PDUConnect is followed by that many link events
//   duplicate-link                     every PDUCreateComLogicalLink answers the same handle
//   event <ms> <code> [<handle>] <hex> an event line sent that long after a client connected
//   close <ms>                         "C" and the end of each connection that long after it began
//   vbatt 1 <mV> [<mV> ...]            battery voltages successive reads give; the last one stays
//                                      (none: PDU_IOCTL_READ_VBATT is not supported)
//   ignition <value>                   PDU_IOCTL_READ_IGNITION_SENSE_STATE (default 1)
//   progvoltage <mV>                   PDU_IOCTL_READ_PROG_VOLTAGE until a SET_PROG_VOLTAGE (default 0)
//   entity <type> <max> <clients> <size>  PDU_IOCTL_GET_ENTITY_STATUS (default 0 4 1 4096)
//   powermode <value>                  PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE (default 1)
//   ethpin <value>                     PDU_IOCTL_GET_ETH_PIN_OPTION (default 0)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorvemb {

// How long a server waits for its first client, at least.
inline constexpr uint32_t FirstClientWaitMs = 10000;

using Bytes = std::vector<uint8_t>;

struct Fault {
    std::string kind;
    uint32_t delayMs = 0;
};

struct Response {
    Bytes reply;
    uint32_t delayMs = 0;
};

struct TimedEvent {
    uint32_t delayMs = 0;
    uint32_t code = 0;
    uint32_t handle = 0;
    bool withHandle = false;
    Bytes payload;
};

struct Scenario {
    uint16_t port = 0;
    uint32_t idleMs = 5000;
    std::string logFile;
    uint32_t moduleType = 1;
    uint32_t moduleStatus = 0x8063;
    std::string moduleName = "ZORV";
    Bytes version;  // 160 bytes when given
    std::map<std::pair<uint32_t, std::string>, uint32_t> objects;
    std::vector<Bytes> comparams;
    std::map<Bytes, Response> responses;
    std::map<uint32_t, uint32_t> failures;
    std::multimap<uint32_t, Fault> faults;
    uint32_t burst = 0;
    bool duplicateLink = false;
    std::vector<TimedEvent> events;
    uint32_t closeMs = 0;  // 0: connections are not ended by the server
    std::vector<uint32_t> vbatt;
    uint32_t ignition = 1;
    uint32_t progVoltage = 0;
    uint32_t entity[4] = {0, 4, 1, 4096};
    uint32_t powerMode = 1;
    uint32_t ethPin = 0;
};

// Throws std::runtime_error "line N: ..." for a line it cannot read.
Scenario parseScenario(const std::string& text);

}  // namespace zorvemb
