/*
 * Parses the scenario text into a Scenario and answers lookups on the result. parseScenario reads
 * line by line and hands the words to small parsers that throw on bad input; it adds the line
 * number to their message, so one bad line rejects the whole text. Directives that describe a
 * module are collected first and applied after the last line, which frees them from the order of
 * the module lines. The lookups search the finished Scenario and return pointers into it, valid
 * while its containers stay unchanged.
 */
#include "simulators/SimPDU/Scenario.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "simulators/SimPDU/IoCtl.h"
#include "platform/text/Hex.h"

namespace simpdu {

namespace {

// Decimal, or hexadecimal after "0x".
UNUM32 parseNumber(const std::string& text) {
    // std::from_chars takes no leading blanks and, for an unsigned type, no sign. A value above
    // 0xFFFFFFFF sets ec, and the ptr test catches trailing characters: "12a" stops at the a and
    // is refused. "0x" alone fails because no digit follows, and "010" is decimal ten.
    UNUM32 value = 0;
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (ec != std::errc() || ptr != end) throw std::runtime_error("not a number: " + text);
    return value;
}

T_PDU_STATUS parseStatus(std::string text) {
    // Removes the 10 characters of the prefix, so the long and short spellings share the tests
    // below. Anything else must be a number, which is cast without a check against the known
    // states.
    if (text.rfind("PDU_MODST_", 0) == 0) text.erase(0, 10);
    if (text == "READY") return PDU_MODST_READY;
    if (text == "NOT_READY") return PDU_MODST_NOT_READY;
    if (text == "NOT_AVAIL") return PDU_MODST_NOT_AVAIL;
    if (text == "AVAIL") return PDU_MODST_AVAIL;
    return static_cast<T_PDU_STATUS>(parseNumber(text));
}

// Blanks inside the text stay, so a module name may have several words. Dropping the trailing '\r'
// gives files with Windows line ends the same text: "  My VCI \r" becomes "My VCI".
std::string restOfLine(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = rest.find_last_not_of(" \t\r");
    return rest.substr(first, last - first + 1);
}

// Fails when the line has no further word; what goes into the message to tell the user which part
// is absent.
std::string nextWord(std::istringstream& in, const char* what) {
    std::string word;
    if (!(in >> word)) throw std::runtime_error(std::string("missing ") + what);
    return word;
}

// "conflict <resourceId> <hMod> <resourceId>"
void parseConflict(std::istringstream& in, Scenario& scenario) {
    const UNUM32 resourceId = parseNumber(nextWord(in, "resource id"));
    ResourceConflict conflict;
    conflict.hMod = parseNumber(nextWord(in, "module handle"));
    conflict.resourceId = parseNumber(nextWord(in, "conflicting resource id"));
    if (std::string extra; in >> extra) throw std::runtime_error("unexpected text after the conflicting resource");
    // Appending keeps the conflicts of one resource in file order, and repeated lines add up
    // instead of replacing each other.
    scenario.conflicts[resourceId].push_back(conflict);
}

// The limits are 64 bits wide because one type must hold both -0x80000000 and 0xFFFFFFFF.
struct ParamType {
    const char* name;
    T_PDU_PT type;
    int64_t min;
    int64_t max;
};

// For the two field types the limits apply to each element, not to the field as a whole.
constexpr ParamType ParamTypes[] = {
    {"UNUM8", PDU_PT_UNUM8, 0, 0xFF},         {"SNUM8", PDU_PT_SNUM8, -0x80, 0x7F},
    {"UNUM16", PDU_PT_UNUM16, 0, 0xFFFF},     {"SNUM16", PDU_PT_SNUM16, -0x8000, 0x7FFF},
    {"UNUM32", PDU_PT_UNUM32, 0, 0xFFFFFFFF}, {"SNUM32", PDU_PT_SNUM32, -0x80000000LL, 0x7FFFFFFF},
    {"BYTEFIELD", PDU_PT_BYTEFIELD, 0, 0xFF}, {"LONGFIELD", PDU_PT_LONGFIELD, 0, 0xFFFFFFFF},
};

// One value of a ComParam line: a number, negative after '-', within the type's range; kept as
// its 32 bits.
UNUM32 parseParamValue(const std::string& text, const ParamType& type) {
    // parseNumber refuses a sign, so the minus is cut off first and applied afterwards in 64 bits,
    // where no 32-bit magnitude can overflow. For SNUM8, "-1" passes the range test and is kept as
    // 0xFFFFFFFF, while "-129" is refused; a second minus fails in parseNumber.
    const bool negative = !text.empty() && text[0] == '-';
    const int64_t magnitude = parseNumber(negative ? text.substr(1) : text);
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < type.min || value > type.max) throw std::runtime_error(text + " does not fit " + type.name);
    return static_cast<UNUM32>(value);
}

// Consumes the rest of the line after the link handle. The type has to be known before the values,
// since it sets their range.
ParamValue parseParam(std::istringstream& in) {
    ParamValue param;
    param.id = parseNumber(nextWord(in, "ComParam id"));
    std::string typeName = nextWord(in, "data type");
    if (typeName.rfind("PDU_PT_", 0) == 0) typeName.erase(0, 7);
    const ParamType* type = nullptr;
    for (const ParamType& t : ParamTypes)
        if (typeName == t.name) type = &t;
    if (!type) throw std::runtime_error("unknown data type " + typeName);
    param.type = type->type;
    std::string word;
    while (in >> word) param.values.push_back(parseParamValue(word, *type));
    // A field takes any number of elements, even none, and its maximum length becomes that count:
    // "BYTEFIELD 1 2 3" gives 3. A scalar needs exactly one value and leaves maxLength at 0.
    const bool field = param.type == PDU_PT_BYTEFIELD || param.type == PDU_PT_LONGFIELD;
    if (field)
        param.maxLength = static_cast<UNUM32>(param.values.size());
    else if (param.values.size() != 1)
        throw std::runtime_error("expected one value");
    return param;
}

struct IoCtlOutputLine {
    UNUM32 hMod;
    UNUM32 id;
    UNUM32 value;
};

// The rest of "ioctl <hMod> <id> <value>".
IoCtlOutputLine parseIoCtlOutput(std::istringstream& in) {
    IoCtlOutputLine line{};
    line.hMod = parseNumber(nextWord(in, "module handle"));
    line.id = parseNumber(nextWord(in, "I/O control id"));
    // Checks the id against the I/O control rules while parsing, so an id whose output does not
    // come from the scenario is reported with its line instead of being stored without effect.
    const IoCtlRule* rule = ioCtlRule(line.id);
    if (!rule || rule->output != IoCtlOutput::ScenarioWord)
        throw std::runtime_error("I/O control " + std::to_string(line.id) + " takes no output from the scenario");
    line.value = parseNumber(nextWord(in, "output value"));
    if (std::string rest; in >> rest) throw std::runtime_error("unexpected text after the output value");
    return line;
}

}  // namespace

// Returns null when no module has the handle. The pointer refers to an element of the vector, so
// adding a module can invalidate it.
const ModuleSpec* Scenario::find(UNUM32 hMod) const {
    for (const ModuleSpec& m : modules)
        if (m.hMod == hMod) return &m;
    return nullptr;
}

// The entry for the exact id wins over the one for any id. With "status PDUIoCtl 5" and "status
// PDUIoCtl 8 6", id 8 gets 6 and other ids get 5. Null means that nothing is forced.
const T_PDU_ERROR* Scenario::forcedStatus(const std::string& function, UNUM32 id) const {
    auto it = forced.find({function, id});
    if (it == forced.end()) it = forced.find({function, PDU_ID_UNDEF});
    return it == forced.end() ? nullptr : &it->second;
}

// std::as_const selects the const overload; without it this function would call itself without
// end. The const_cast is valid because the object is not const here.
ModuleSpec* Scenario::find(UNUM32 hMod) { return const_cast<ModuleSpec*>(std::as_const(*this).find(hMod)); }

// The length is tested first so that an odd number of digits gets its own message rather than the
// general one.
Bytes parseHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::runtime_error("odd number of hex digits: " + text);
    std::optional<Bytes> bytes = vorm::text::hexBytes(text);
    if (!bytes) throw std::runtime_error("not hex: " + text);
    // The explicit move takes the vector out of the optional; returning *bytes alone would copy
    // it.
    return std::move(*bytes);
}

// Nothing is returned after an error, so a caller that catches the exception has no half-filled
// scenario to deal with.
Scenario parseScenario(const std::string& text) {
    Scenario scenario;
    // Directives that name a module may come before the module's own line.
    struct ModuleFlag {
        UNUM32 hMod;
        int line;
        std::string directive;
        // The voltages for vbatt, or the pair of I/O control id and output word for ioctl; empty
        // for the other directives.
        std::vector<UNUM32> values;
    };
    std::vector<ModuleFlag> flags;
    std::map<int, std::string> infoTexts;  // by line

    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        try {
            std::istringstream in(line);
            std::string directive;
            // Extracting a word fails on a blank line, which is then skipped like a comment. The
            // line was already counted, so later messages still give the right number.
            if (!(in >> directive) || directive[0] == '#') continue;
            if (directive == "module") {
                ModuleSpec m;
                m.hMod = parseNumber(nextWord(in, "module handle"));
                m.typeId = parseNumber(nextWord(in, "module type"));
                m.status = parseStatus(nextWord(in, "module status"));
                m.name = restOfLine(in);
                if (m.name.empty()) throw std::runtime_error("missing module name");
                if (m.hMod == PDU_HANDLE_UNDEF) throw std::runtime_error("reserved module handle");
                // The check has to come before the insertion, since handles are the key by which
                // the second pass finds its module.
                if (scenario.find(m.hMod)) throw std::runtime_error("module handle used twice");
                scenario.modules.push_back(std::move(m));
            } else if (directive == "vbatt" || directive == "ethernet" || directive == "lost") {
                ModuleFlag flag{parseNumber(nextWord(in, "module handle")), number, directive, {}};
                std::string value;
                while (in >> value) {
                    if (directive != "vbatt") throw std::runtime_error("unexpected text after the module handle");
                    flag.values.push_back(parseNumber(value));
                }
                if (directive == "vbatt" && flag.values.empty()) throw std::runtime_error("missing voltage");
                flags.push_back(std::move(flag));
            } else if (directive == "ioctl") {
                const IoCtlOutputLine output = parseIoCtlOutput(in);
                flags.push_back({output.hMod, number, directive, {output.id, output.value}});
            } else if (directive == "response") {
                Bytes request = parseHex(nextWord(in, "request"));
                Bytes response = parseHex(nextWord(in, "response"));
                if (request.empty()) throw std::runtime_error("empty request");
                // A later line with the same request replaces the earlier response.
                scenario.responses[std::move(request)] = std::move(response);
            } else if (directive == "status") {
                const std::string function = nextWord(in, "function");
                std::vector<std::string> words;
                std::string word;
                while (in >> word) words.push_back(word);
                if (words.empty() || words.size() > 2) throw std::runtime_error("expected [<id>] <status>");
                // With two words the first is the id and the last the status; with one word the
                // status is stored under PDU_ID_UNDEF, where forcedStatus looks second.
                const UNUM32 id = words.size() == 2 ? parseNumber(words[0]) : PDU_ID_UNDEF;
                scenario.forced[{function, id}] = static_cast<T_PDU_ERROR>(parseNumber(words.back()));
            } else if (directive == "comparam") {
                const std::string link = nextWord(in, "link handle");
                const UNUM32 hCLL = link == "*" ? PDU_HANDLE_UNDEF : parseNumber(link);
                ParamValue param = parseParam(in);
                // A later line for the same link and ComParam replaces the earlier value. Values
                // for "*" are kept under PDU_HANDLE_UNDEF and not merged with those of single
                // links here.
                scenario.linkParams[hCLL][param.id] = std::move(param);
            } else if (directive == "info") {
                // The handle must be read before restOfLine, which would otherwise take it as part
                // of the text. The text is stored by line number, so several info lines do not
                // mix.
                flags.push_back({parseNumber(nextWord(in, "module handle")), number, directive, {}});
                infoTexts[number] = restOfLine(in);
            } else if (directive == "conflict") {
                parseConflict(in, scenario);
            } else if (directive == "burst") {
                scenario.burst = parseNumber(nextWord(in, "count"));
            } else if (directive == "record") {
                scenario.recordFile = restOfLine(in);
                if (scenario.recordFile.empty()) throw std::runtime_error("missing file");
            } else {
                throw std::runtime_error("unknown directive " + directive);
            }
        } catch (const std::exception& e) {
            throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
        }
    }
    // Runs in file order, so the last vbatt or info line of a module wins as a whole. The ioctl
    // outputs add up by id, and just a repeated id is overwritten.
    for (ModuleFlag& flag : flags) {
        ModuleSpec* module = scenario.find(flag.hMod);
        // This is outside the try block above, so the message takes the line number remembered
        // with the directive.
        if (!module)
            throw std::runtime_error("line " + std::to_string(flag.line) + ": no module " + std::to_string(flag.hMod));
        if (flag.directive == "vbatt") module->vbatt = std::move(flag.values);
        if (flag.directive == "ethernet") module->ethernet = true;
        if (flag.directive == "ioctl") module->ioctlOutputs[flag.values[0]] = flag.values[1];
        if (flag.directive == "lost") module->lost = true;
        if (flag.directive == "info") module->info = infoTexts[flag.line];
    }
    return scenario;
}

}  // namespace simpdu
