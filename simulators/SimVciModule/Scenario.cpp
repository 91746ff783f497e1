/*
 * Turns scenario text into a Scenario line by line: readLine picks the setting by its first word,
 * and readAnswer files answer steps under their request name. The helpers throw without a
 * position, and parseScenario adds the line number and rethrows as std::runtime_error. A repeated
 * single-valued setting keeps its last value, while junk, also and answer lines accumulate.
 * Numeric step arguments are checked here but stay text, and ScriptedAnswers converts them when
 * the step runs.
 */
#include "simulators/SimVciModule/Scenario.h"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vorm::simvci {

namespace {

// The argument of these kinds is not checked and may be empty. A new kind needs an entry in one of
// the three sets and a branch in ScriptedAnswers::Command, which passes over kinds it has no
// branch for.
const std::set<std::string> StepsWithText{"progress", "event", "foreign", "success", "fail"};
const std::set<std::string> StepsWithNumber{"delay", "sized"};
const std::set<std::string> StepsAlone{"echo", "drop", "reset", "oversized", "silence"};

// Accepts digits only, so signs and blanks are refused. The limit of ten characters fits
// 4294967295 and keeps std::stoull from overflowing; it also refuses longer words that merely have
// leading zeros.
uint64_t number(const std::string& word, uint64_t maximum) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10) {
        throw std::invalid_argument("not a number: " + word);
    }
    const uint64_t value = std::stoull(word);
    if (value > maximum) throw std::invalid_argument("out of range: " + word);
    return value;
}

// Drops leading blanks but keeps inner and trailing ones, so "delay 10 " with a blank at its end
// is refused as a number. Gives an empty string when nothing is left.
std::string rest(std::istringstream& line) {
    std::string text;
    std::getline(line >> std::ws, text);
    return text;
}

void readAnswer(std::istringstream& line, Scenario& scenario) {
    std::string request, kind;
    line >> request >> kind;
    if (request.empty() || kind.empty()) throw std::invalid_argument("answer needs a request and a step");
    AnswerStep step{kind, rest(line)};
    if (StepsWithNumber.count(kind)) {
        number(step.argument, std::numeric_limits<uint32_t>::max());
    } else if (StepsAlone.count(kind)) {
        if (!step.argument.empty()) throw std::invalid_argument(kind + " takes no argument");
    } else if (!StepsWithText.count(kind)) {
        throw std::invalid_argument("unknown step: " + kind);
    }
    // Steps for one request may stand on lines far apart; they run in the order of those lines.
    scenario.answers[request].push_back(std::move(step));
}

void readLine(const std::string& text, Scenario& scenario) {
    std::istringstream line(text);
    std::string word;
    // '#' counts only at the start of the first word, so "answer Run success a # b" keeps "a # b"
    // as its text.
    if (!(line >> word) || word[0] == '#') return;
    if (word == "address") {
        line >> scenario.address;
    } else if (word == "key") {
        // If the value is missing, the extraction leaves word unchanged, so number() is given
        // "key" and refuses it. The other numeric settings read through word rely on this too.
        line >> word;
        scenario.key = static_cast<uint32_t>(number(word, std::numeric_limits<uint32_t>::max()));
    } else if (word == "period") {
        line >> word;
        scenario.periodMillis = static_cast<uint32_t>(number(word, 3600000));
    } else if (word == "port") {
        line >> word;
        scenario.port = static_cast<uint16_t>(number(word, 65535));
    } else if (word == "junk") {
        while (line >> word) scenario.junkLengths.push_back(static_cast<uint32_t>(number(word, 65507)));
    } else if (word == "also") {
        ModuleIdentity module;
        line >> module.address >> word;
        if (module.address.empty()) throw std::invalid_argument("also needs an address and a key");
        module.key = static_cast<uint32_t>(number(word, std::numeric_limits<uint32_t>::max()));
        scenario.further.push_back(module);
    } else if (word == "echo") {
        scenario.echo = true;
    } else if (word == "pace") {
        std::string pause;
        line >> word >> pause;
        const uint64_t chunk = number(word, 512000);
        // A chunk of 0 would leave the echo with an empty buffer and reads of no bytes.
        if (chunk == 0) throw std::invalid_argument("pace needs at least one byte a read");
        scenario.echoChunk = static_cast<uint32_t>(chunk);
        scenario.echoPauseMillis = static_cast<uint32_t>(number(pause, 60000));
    } else if (word == "hold") {
        scenario.echoHold = true;
    } else if (word == "defer") {
        scenario.echoDeferred = true;
    } else if (word == "stall") {
        line >> word;
        // The maximum lies below the default of UINT64_MAX, so no written value can be mistaken
        // for "never stall".
        scenario.echoStallAfter = number(word, std::numeric_limits<uint32_t>::max());
    } else if (word == "answer") {
        readAnswer(line, scenario);
    } else {
        throw std::invalid_argument("unknown setting: " + word);
    }
}

}  // namespace

Scenario parseScenario(const std::string& text) {
    Scenario scenario;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        try {
            readLine(line, scenario);
        } catch (const std::exception& e) {
            throw std::runtime_error("scenario line " + std::to_string(number) + ": " + e.what());
        }
    }
    // Checked after the last line because the address may stand anywhere; this error therefore
    // names no line.
    if (scenario.address.empty()) throw std::runtime_error("scenario has no address");
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read scenario " + path);
    std::ostringstream text;
    // An empty file merely sets the stream's failbit; the empty text is then refused for its lack
    // of an address.
    text << file.rdbuf();
    return parseScenario(text.str());
}

}  // namespace vorm::simvci
