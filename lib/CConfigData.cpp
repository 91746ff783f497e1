/*
 * Loads the options of an XML configuration file into two maps, one for texts and one for numbers,
 * and derives the log levels from the texts. ParseInstallOptions picks the file and checks the
 * root tag, then ProcessRoot stores every child element before ProcessLogLevels looks at them. The
 * getters read the maps afterwards and report a missing option with 1. Once a level has been
 * recognised, the log works with this object's level table until the destructor releases it.
 */
#include "lib/CConfigData.h"

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XMLString.hpp>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "lib/ModuleFolder.h"
#include "platform/env/Environment.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

const std::map<std::string, int>& LogLevelMap() {
    static const std::map<std::string, int> map{
        {"ERROR", CLog::ERROR}, {"WARN", CLog::WARN},     {"NOTICE", CLog::NOTICE}, {"INFO", CLog::INFO},
        {"DEBUG", CLog::DEBUG}, {"DEBUG1", CLog::DEBUG1}, {"DEBUG2", CLog::DEBUG2}, {"DEBUG3", CLog::DEBUG3}};
    return map;
}

const std::map<std::string, int>& DebugCategoryMap() {
    static const std::map<std::string, int> map = [] {
        std::map<std::string, int> m;
        // Option names are built from the log's own subsystem names, so a new subsystem gets its
        // option without a change here.
        for (int s = 0; s < CLog::SubsystemCount; ++s) m["Dbg" + CLog::SubsystemName(s)] = s;
        return m;
    }();
    return map;
}

bool XMLEquals(const XMLCh* xml, const char* text) {
    if (!xml || !text) return false;
    try {
        // The text is converted for the comparison; a conversion that throws counts as unequal.
        return xercesc::XMLString::equals(xml, vorm::xml::XmlCh(text).get());
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// A signed 32-bit decimal with blanks around it, as its 32-bit pattern.
unsigned long parseInt32(const std::string& text) {
    // Example: " -1 " is trimmed to "-1", gives value 1 with negative set, then -1, and returns
    // 4294967295.
    std::size_t i = 0;
    const auto blank = [&](std::size_t k) { return std::isspace(static_cast<unsigned char>(text[k])); };
    while (i < text.size() && blank(i)) ++i;
    std::size_t end = text.size();
    while (end > i && blank(end - 1)) --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Reached by empty or blank text and by a lone sign.
    if (i == end) throw std::invalid_argument("not a number");
    long long value = 0;
    for (; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) throw std::invalid_argument("not a number");
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value far from overflowing however long the text is. One
        // more than INT_MAX passes here because -2147483648 needs it; without the minus sign the
        // check below refuses it.
        if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("too large");
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("too large");
    // The step through uint32_t keeps the result to 32 bits where unsigned long has 64; otherwise
    // -1 would be sign-extended.
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

}  // namespace

CConfigData::CConfigData(const char* rootTag) : rootTag_(rootTag ? rootTag : "") {}

CConfigData::~CConfigData() {
    // Released only if this object supplied the levels, so that an object that found none does not
    // disturb the table of another.
    if (levelsSupplied_) CLog::ReleaseLevels();
}

unsigned CConfigData::ParseInstallOptions(const char* path) {
    std::string file = path ? path : "";
    // Only a null path consults PDU_CFG_FILE; an empty path goes straight to the module folder.
    if (!path) {
        if (auto env = vorm::platform::getEnvironment("PDU_CFG_FILE")) file = *env;
    }
    if (file.empty()) {
        char folder[512];
        GetCurrentExecutingFolder(folder, sizeof folder);
        CLOG(CLog::DEBUG, CLog::DATA) << "QualifiedName = " << folder;
        // The name is appended without a separator, so the folder has to end with one.
        file = std::string(folder) + "D_PDU_API_CFG.XML";
        // The file beside the module is optional: without it the defaults apply. A file named by
        // the caller or PDU_CFG_FILE, and one that is there, must be read.
        struct stat info;
        // Other stat errors, such as denied access, do not count as absent and go on to the
        // parser, which makes them a logged failure.
        if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            CLOG(CLog::DEBUG, CLog::DATA) << "No configuration file " << file << ": the defaults apply";
            return 1;
        }
    }
    unsigned result = 1;
    // Option handling runs inside this block too: a malformed UNUM32 Value throws, keeps the
    // options stored before it, skips the log levels and returns 1.
    try {
        const vorm::xml::XmlDocument document = vorm::xml::XmlParser().parseFile(file);
        const xercesc::DOMElement* root = document.root();
        if (root && vorm::xml::nodeName(root) == rootTag_) {
            ProcessRoot(root);
            result = 0;
        } else {
            CLOG(CLog::ERROR, CLog::DATA) << "No root tag";
        }
    } catch (...) {
        CLOG(CLog::ERROR, CLog::DATA) << "Failed to parse";
        result = 1;
    }
    return result;
}

void CConfigData::ProcessRoot(const xercesc::DOMElement* root) {
    for (const xercesc::DOMNode* node = root->getFirstChild(); node; node = node->getNextSibling())
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
            ProcessOption(static_cast<const xercesc::DOMElement*>(node));
    // Must follow the loop, because the level options may stand anywhere among the children.
    ProcessLogLevels();
}

void CConfigData::ProcessOption(const xercesc::DOMElement* option) {
    // Missing attributes become empty texts. An element of another Type is ignored, and a repeated
    // name of the same Type overwrites the earlier Value.
    const std::string name = vorm::xml::attributeOr(option, "Name", "");
    const std::string type = vorm::xml::attributeOr(option, "Type", "");
    const std::string value = vorm::xml::attributeOr(option, "Value", "");
    if (type == "String")
        textOptions_[name] = value;
    else if (type == "UNUM32")
        numberOptions_[name] = parseInt32(value);
}

void CConfigData::ProcessLogLevels() {
    CLOG(CLog::DEBUG, CLog::DATA) << "";
    int found = 0;
    for (const auto& [option, subsystem] : DebugCategoryMap()) {
        // Subsystems without a recognised level get WARN. If the file sets only one option, to
        // "DEBUG", found becomes 1 and the whole table takes effect, with the others at WARN.
        int level = CLog::WARN;
        CLOG(CLog::DEBUG1, CLog::DATA) << "Getting level for Subsys=" << CLog::SubsystemName(subsystem)
                                       << ", using XML=`" << option << "`";
        const auto text = textOptions_.find(option);
        if (text != textOptions_.end()) {
            const auto named = LogLevelMap().find(text->second);
            if (named != LogLevelMap().end()) {
                level = named->second;
                CLOG(CLog::DEBUG1, CLog::DATA) << "Config setting for `" << CLog::SubsystemName(subsystem)
                                               << "`=" << CLog::LevelName(level) << "(" << text->second << ")";
                ++found;
            }
        }
        levels_[subsystem] = level;
        CLOG(CLog::DEBUG, CLog::DATA) << "Set level for Subsys=" << CLog::SubsystemName(subsystem)
                                      << ", to=" << CLog::LevelName(level);
    }
    // With no recognised level name the log keeps the levels it already uses.
    if (found > 0) {
        levelsSupplied_ = true;
        CLog::UseLevels(levels_);
        CLOG(CLog::INFO, CLog::DATA) << "Switched to config file log levls";
    }
}

unsigned CConfigData::GetStringOption(const std::string& name, std::string* out) const {
    const auto it = textOptions_.find(name);
    if (it == textOptions_.end()) return 1;
    // Expansion happens at each read, so later changes to the environment show up. A null out just
    // tests whether the option exists.
    if (out) *out = ExpandEnvironment(it->second);
    return 0;
}

unsigned CConfigData::GetNumberOption(const std::string& name, unsigned long* out) const {
    const auto it = numberOptions_.find(name);
    if (it == numberOptions_.end()) return 1;
    if (out) *out = it->second;
    return 0;
}

std::string CConfigData::ExpandEnvironment(const std::string& text) { return vorm::platform::expandEnvironment(text); }

unsigned CConfigData::GetCurrentExecutingFolder(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    std::string folder;
    try {
        folder = ModuleFolder();
    } catch (const std::exception&) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "GetModuleHandle Error=" << errno;
    }
    // One byte stays free for the terminator: a 512-byte buffer takes at most 511 characters. If
    // the folder lookup threw, the result is an empty string.
    const std::size_t n = std::min(folder.size(), size - 1);
    std::memcpy(buffer, folder.data(), n);
    buffer[n] = '\0';
    return 0;
}
