/*
 * Reads a scenario line by line: the first word picks the directive, and the helpers take its
 * arguments from the same stream and throw when one is missing or malformed. The loop catches
 * that, puts the line number in front and gives up at the first bad line. Directives may come in
 * any order, and a port is required. A repeated single setting such as the port keeps its last
 * value, while comparam, vbatt and event lines add up.
 */
#include "simulators/ZorvEmbServer/Scenario.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

#include "platform/text/Hex.h"

namespace zorvemb {

namespace {

uint32_t number(const std::string& text) {
    // from_chars takes no 0x, so it is skipped first: 0x1F gives 31, 010 gives 10. A bare 0x,
    // trailing characters and values over 32 bits are refused.
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint32_t value = 0;
    const auto [at, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (error != std::errc() || at != end || begin == end) throw std::runtime_error("not a number: " + text);
    return value;
}

Bytes hex(const std::string& text) {
    auto bytes = vorm::text::hexBytes(text);
    if (!bytes) throw std::runtime_error("not hex: " + text);
    return *bytes;
}

std::string word(std::istringstream& in, const char* what) {
    std::string text;
    if (!(in >> text)) throw std::runtime_error(std::string("missing ") + what);
    return text;
}

// Takes what is left of the line, inner spaces included, so it must be read last. The carriage
// return of a CRLF line is trimmed behind the text.
std::string rest(std::istringstream& in) {
    std::string text;
    std::getline(in, text);
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// READY and PDU_MODST_READY both give 0x8060; text that is none of the four names must be a
// number, which is returned as it is.
uint32_t moduleStatus(std::string text) {
    if (text.rfind("PDU_MODST_", 0) == 0) text.erase(0, 10);
    if (text == "READY") return 0x8060;
    if (text == "NOT_READY") return 0x8061;
    if (text == "NOT_AVAIL") return 0x8062;
    if (text == "AVAIL") return 0x8063;
    return number(text);
}

}  // namespace

Scenario parseScenario(const std::string& text) {
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    bool havePort = false;
    while (std::getline(lines, line)) {
        ++count;
        try {
            std::istringstream in(line);
            std::string directive;
            // Skipped lines are counted too, so error numbers match the text. A # opens a comment
            // only at the start of a line's first word.
            if (!(in >> directive) || directive[0] == '#') continue;
            if (directive == "port") {
                const uint32_t port = number(word(in, "port"));
                // Checked before the cast, which would turn 65537 into 1.
                if (port == 0 || port > 65535) throw std::runtime_error("port out of range");
                s.port = static_cast<uint16_t>(port);
                havePort = true;
            } else if (directive == "idle") {
                s.idleMs = number(word(in, "time"));
            } else if (directive == "log") {
                s.logFile = rest(in);
            } else if (directive == "module") {
                s.moduleType = number(word(in, "module type"));
                s.moduleStatus = moduleStatus(word(in, "module status"));
                s.moduleName = rest(in);
                if (s.moduleName.empty()) throw std::runtime_error("missing module name");
            } else if (directive == "version") {
                s.version = hex(word(in, "version bytes"));
                if (s.version.size() != 160) throw std::runtime_error("version needs 160 bytes");
            } else if (directive == "object") {
                // Type and id go into variables first because the words must leave the stream in
                // this order.
                const uint32_t type = number(word(in, "object type"));
                const uint32_t id = number(word(in, "object id"));
                s.objects[{type, word(in, "short name")}] = id;
            } else if (directive == "comparam") {
                s.comparams.push_back(hex(word(in, "ComParam bytes")));
            } else if (directive == "response") {
                const Bytes request = hex(word(in, "request"));
                Response response{hex(word(in, "response")), 0};
                std::string delay;
                // Without a third word the delay stays 0.
                if (in >> delay) response.delayMs = number(delay);
                // The same request on a later line replaces the earlier response.
                s.responses[request] = response;
            } else if (directive == "status") {
                // Needs its own statement: an assignment evaluates its right side first, so
                // reading both words in one would take the status before the code.
                const uint32_t code = number(word(in, "code"));
                s.failures[code] = number(word(in, "status"));
            } else if (directive == "fault") {
                Fault fault{word(in, "fault kind"), 0};
                const uint32_t code = number(word(in, "code"));
                std::string delay;
                if (in >> delay) fault.delayMs = number(delay);
                s.faults.emplace(code, fault);
            } else if (directive == "burst") {
                s.burst = number(word(in, "count"));
            } else if (directive == "vbatt") {
                if (number(word(in, "module handle")) != 1) throw std::runtime_error("only module 1 exists");
                std::string value;
                while (in >> value) s.vbatt.push_back(number(value));
                if (s.vbatt.empty()) throw std::runtime_error("missing voltage");
            } else if (directive == "ignition") {
                s.ignition = number(word(in, "value"));
            } else if (directive == "progvoltage") {
                s.progVoltage = number(word(in, "voltage"));
            } else if (directive == "entity") {
                // One number for each element; too few throws.
                for (uint32_t& value : s.entity) value = number(word(in, "entity status"));
            } else if (directive == "powermode") {
                s.powerMode = number(word(in, "value"));
            } else if (directive == "ethpin") {
                s.ethPin = number(word(in, "value"));
            } else if (directive == "close") {
                s.closeMs = number(word(in, "time"));
            } else if (directive == "duplicate-link") {
                s.duplicateLink = true;
            } else if (directive == "event") {
                TimedEvent event;
                event.delayMs = number(word(in, "delay"));
                event.code = number(word(in, "code"));
                // The handle is optional and stands before the payload, so this word's role is
                // known only after looking for another. "event 100 0x4402 5 0A0B" gives handle 5
                // and payload 0A 0B; without the 5, 0A0B is the payload and no handle is set.
                std::string next = word(in, "payload");
                std::string last;
                if (in >> last) {
                    event.withHandle = true;
                    event.handle = number(next);
                    next = last;
                }
                event.payload = hex(next);
                s.events.push_back(event);
            } else {
                throw std::runtime_error("unknown directive " + directive);
            }
        } catch (const std::exception& e) {
            throw std::runtime_error("line " + std::to_string(count) + ": " + e.what());
        }
    }
    // Checked after the last line, so this error carries no line number.
    if (!havePort) throw std::runtime_error("no port");
    return s;
}

}  // namespace zorvemb
