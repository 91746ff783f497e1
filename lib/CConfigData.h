#pragma once
// The data model's configuration file "D_PDU_API_CFG.XML": a root element whose child elements
// carry Name, Type ("String" or "UNUM32") and Value. Text options keep their Value as written and
// expand %NAME% references when read; UNUM32 Values are signed 32-bit decimals stored as their bit
// pattern. The options "DbgGENERAL" to "DbgTIMER" naming a level ("ERROR" .. "DEBUG3") make a
// level table that the log uses instead of the level file while this object lives.
#include <cstddef>
#include <map>
#include <string>

#include <xercesc/dom/DOMElement.hpp>

#include "lib/CLog.h"

// The two name tables of the configuration: level name -> level, option name -> subsystem.
const std::map<std::string, int>& LogLevelMap();
const std::map<std::string, int>& DebugCategoryMap();

// True when the XML text equals the UTF-8 text exactly; false when either is null.
bool XMLEquals(const XMLCh* xml, const char* text);

class CConfigData {
public:
    explicit CConfigData(const char* rootTag);
    ~CConfigData();
    CConfigData(const CConfigData&) = delete;
    CConfigData& operator=(const CConfigData&) = delete;

    // Reads the file at path; null or empty: $PDU_CFG_FILE, else "D_PDU_API_CFG.XML" in the module
    // folder. 0 when read; 1 with "No root tag" or "Failed to parse" logged (options stored before
    // a failure stay); 1 with a DEBUG note only when the module folder's file is absent.
    unsigned ParseInstallOptions(const char* path);

    // 0 and the expanded Value when the option exists, else 1 and out unchanged.
    unsigned GetStringOption(const std::string& name, std::string* out) const;
    unsigned GetNumberOption(const std::string& name, unsigned long* out) const;

    static std::string ExpandEnvironment(const std::string& text);
    // The module folder into buffer (cut to size); returns 0.
    static unsigned GetCurrentExecutingFolder(char* buffer, std::size_t size);

    void ProcessRoot(const xercesc::DOMElement* root);
    void ProcessOption(const xercesc::DOMElement* option);
    void ProcessLogLevels();

private:
    std::string rootTag_;
    std::map<std::string, std::string> textOptions_;
    std::map<std::string, unsigned long> numberOptions_;
    int levels_[CLog::SubsystemCount] = {};
    bool levelsSupplied_ = false;
};
