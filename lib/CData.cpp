/*
 * Builds the data model in one pass through the constructor and keeps it as a single instance. The
 * configuration comes first because it can decide the short name and the location of the RDF; the
 * RDF then names the CDF and MDF, and the ComParam set and the maps are made once both are parsed.
 * A failing step stores its cause and throws a T_PDU_ERROR, so no half-built instance is kept.
 * GetInstance uses its arguments only when it has to build.
 */
#include "lib/CData.h"

#include "lib/CLog.h"
#include "lib/ModuleFolder.h"
#include "platform/env/Environment.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf8.h"

namespace {

std::unique_ptr<CData>& instance() {
    static std::unique_ptr<CData> data;
    return data;
}

// Kept per thread, so the cause must be asked for on the thread whose construction failed.
thread_local std::string lastFailure;

// Keeps the cause for LastFailure and throws the status.
[[noreturn]] void fail(uint32_t status, const std::string& cause) {
    lastFailure = cause;
    throw static_cast<T_PDU_ERROR>(status);
}

}  // namespace

CData::CData(const char* shortName, const char* rootFile) {
    lastFailure.clear();
    // The status is ignored on purpose of the flow below: without a configuration file the
    // arguments, the environment and the registry still apply.
    config_.ParseInstallOptions(nullptr);
    std::string required;
    // A configured ShortName takes precedence over the caller's.
    if (config_.GetStringOption("ShortName", &required) == 0)
        xml_.requiredShortName = required;
    else if (shortName)
        xml_.requiredShortName = shortName;
    xmlOwner_ = std::make_unique<XmlOwner>();

    std::string path;
    if (rootFile)
        path = rootFile;
    else if (auto env = vorm::platform::getEnvironment("PDU_ROOT_FILE"))
        path = *env;
    // A path from the caller or the environment without ".xml" in it is taken as a folder:
    // "/opt/pdu" becomes "/opt/pdu/pdu_api_root.xml".
    if (path.empty())
        GetRootFile(path);
    else if (path.find(".xml") == std::string::npos)
        path += "/pdu_api_root.xml";

    CLOG_FILE(CLog::DEBUG, CLog::DATA) << "RDF: " << path;
    std::string cdf, mdf;
    if (const uint32_t result = xml_.ParseRDF(path.c_str(), nullptr, &cdf, &mdf)) {
        const std::string cause = "Unable to parse RDF: " + path;
        CLOG_FILE(CLog::ERROR, CLog::DATA) << " ### " << cause;
        fail(result, cause);
    }
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << " ### RDF: " << path;
    if (cdf.empty()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << " ### Parsing RDF misses CDF";
        fail(PDU_ERR_FCT_FAILED, "Parsing RDF misses CDF");
    }
    cdf = DescriptionPath(cdf);
    if (mdf.empty()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << " ### Parsing RDF misses MDF";
        fail(PDU_ERR_FCT_FAILED, "Parsing RDF misses MDF");
    }
    mdf = DescriptionPath(mdf);
    if (const uint32_t result = xml_.ParseCDF(cdf.c_str(), &descriptions_.cdf)) {
        const std::string cause = "Unable to parse CDF: " + cdf;
        CLOG_FILE(CLog::ERROR, CLog::DATA) << " ### " << cause;
        fail(result, cause);
    }
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << " ### CDF: " << cdf;
    if (const uint32_t result = xml_.ParseMDF(mdf.c_str(), &descriptions_.mdf)) {
        const std::string cause = "Unable to parse MDF: " + mdf;
        CLOG_FILE(CLog::ERROR, CLog::DATA) << " ### " << cause;
        fail(result, cause);
    }
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << " ### MDF: " << mdf;
    CreateComParamSet();
    GenerateProtocolMap();
    GeneratePhysicalMap();
}

std::string CData::LastFailure() { return lastFailure; }

CData::~CData() { CLOG_FILE(CLog::DEBUG, CLog::DATA) << ""; }

std::string CData::DescriptionPath(const std::string& name) {
    // A name with a slash is used as it stands; a bare file name is looked up in the module
    // folder.
    if (name.find('/') != std::string::npos) return name;
    std::string path = name;
    PrependExecutionFolder(path);
    return path;
}

void CData::GetRootFile(std::string& path) {
    std::string installation;
    bool moduleFolder = false;
    if (config_.GetStringOption("InstallationType", &installation) == 0 && installation == "FlatFile") {
        CLOG_FILE(CLog::INFO, CLog::DATA) << "FLAT FILE INSTALLATION";
        moduleFolder = true;
    } else {
        try {
            path = vorm::registry::getString("HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API", "Root File");
            path = std::string(vorm::text::utf8Prefix(path, 255));
            // Cuts at the first NUL, since registry strings can carry their terminator in the
            // data.
            if (const auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
        } catch (const std::exception&) {
            moduleFolder = true;
        }
    }
    if (moduleFolder) {
        // A registry attempt that threw midway may have left text in path.
        path.clear();
        PrependExecutionFolder(path);
        path += "pdu_api_root.xml";
    }
    CLOG_FILE(CLog::INFO, CLog::DATA) << "Load Path=" << path;
}

void CData::PrependExecutionFolder(std::string& path) {
    std::string folder;
    try {
        folder = ModuleFolder();
    } catch (const std::exception&) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "GetModuleHandle Error=" << errno;
    }
    // If the lookup threw, folder is empty and path stays relative to the working directory.
    path.insert(0, folder);
}

uint32_t CData::GetOption(const std::string& name, std::string& value) const {
    return config_.GetStringOption(name, &value);
}

uint32_t CData::LoadConfiguration(const char* path) { return config_.ParseInstallOptions(path); }

CData& CData::GetInstance(const char* shortName, const char* rootFile) {
    // If the constructor throws, the pointer stays empty and the next call tries again with its
    // own arguments.
    if (!instance()) instance() = std::make_unique<CData>(shortName, rootFile);
    return *instance();
}

CData* CData::ExistingInstance() { return instance().get(); }

// Ends the life of the object, so references from GetInstance must no longer be used; the next
// GetInstance reads the files anew.
void CData::DeleteInstance() { instance().reset(); }
