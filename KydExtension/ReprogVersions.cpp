/*
 * Finds what follows a given part number by scanning XML files on disk. NativeMethod reads two
 * parameters and hands them to lookUp, which settles the folder, gathers the matching files in
 * sorted order and passes them one by one to CheckQorFile until one returns true. The Answer fixed
 * at construction chooses what is taken from a match and which class name the log lines carry.
 * Registry, folder and files are read again for each request, so changes on disk take effect at
 * once.
 */
#include "KydExtension/ReprogVersions.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/Valdex/Valdex.h"
#include "platform/env/Environment.h"
#include "platform/registry/Registry.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"

namespace kyd {

namespace {

const char* const QorKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\KYD";
const char* const DefaultFolder = "%SYSTEMDRIVE%\\Program Files (x86)\\Drovik\\ReproFiles";
constexpr std::size_t MaxQorFileBytes = 64u * 1024 * 1024;

// The matching data files of folder, sorted by the bytes of their full path.
std::vector<std::string> qorFiles(const std::string& folder, const std::string& topologyId) {
    std::vector<std::string> files;
    // An id holding a slash, backslash or NUL gives no files, which lookUp reports as "No QOR file
    // found". The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (topologyId.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return files;
    const std::string prefix = "REPR_" + topologyId + "_";
    const std::string suffix = ".xml";
    // With an error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // For the id "T1" the prefix has 8 characters and the suffix 4, so "REPR_T1_.xml" with 12
        // is the shortest match. The length test comes first so that the subtraction cannot wrap
        // around.
        if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && entry.is_regular_file(error))
            files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the file that answers first the same on each
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

// "Class::operation" of the twin that answers.
std::string origin(ReprogLookup::Answer answer, const char* operation, const char* twinOperation) {
    return answer == ReprogLookup::Answer::NewVersion ? std::string("GetNewestReprogVersion::") + operation
                                                      : std::string("GetNewestReprogVersionDataName::") + twinOperation;
}

}  // namespace

ReprogLookup::ReprogLookup(Answer answer) : answer_(answer) {}

std::string ReprogLookup::DefaultQorFolder() {
    return vorm::platform::normalisePath(vorm::platform::expandEnvironment(DefaultFolder));
}

std::string ReprogLookup::InstalledQorFolder() {
    const std::optional<vorm::registry::Value> value = vorm::registry::find(QorKey, "QORFilePath");
    if (!value) throw std::runtime_error("Could not open key path.");
    // No data at all, not even a terminator: the read fails and the default folder is used.
    if (value->hexForm && value->bytes.empty()) throw std::runtime_error("The value holds no data.");
    // An empty text is not a throw, so lookUp does not turn to the default folder for it but fails
    // the request.
    if (value->type != vorm::registry::ValueType::String) return "";  // REG_EXPAND_SZ and others
    return vorm::platform::normalisePath(value->text);
}

COtxValue ReprogLookup::NativeMethod(const std::string&, const COtxValue&, const COtxValue& parameters) {
    VORM_LOG(Vorm::logDEBUG, origin(answer_, "NativeMethod", "NativeMethod")) << "Starting..";
    const std::string topologyId = OTX::GetParameter(parameters, "TopologyID", OTX::EmptyType).String();
    const std::string currentVersion = OTX::GetParameter(parameters, "CurrentVersion", OTX::EmptyType).String();
    VORM_LOG(Vorm::logDEBUG, origin(answer_, "NativeMethod", "NativeMethod"))
        << "topologyId : " << Vorm::logValue(topologyId) << "currentVersion : " << Vorm::logValue(currentVersion);
    // Starts as the current version so that the log line below has a text to show without a match;
    // the throw after it keeps that text from being returned.
    std::string result = currentVersion;
    const bool found = lookUp(topologyId, currentVersion, result);
    VORM_LOG(Vorm::logDEBUG, origin(answer_, "NativeMethod", "NativeMethod"))
        << (answer_ == Answer::NewVersion ? " >>>  newVersion : " : " >>>  dataName : ") << Vorm::logValue(result);
    if (!found) throw std::runtime_error(answer_ == Answer::NewVersion ? "No new version found" : "No data Name found");
    std::map<COtxValue, COtxValue> code;
    code[COtxString("code")] = COtxString(result);
    return COtxMap(code);
}

bool ReprogLookup::lookUp(const std::string& topologyId, const std::string& currentVersion, std::string& result) const {
    std::string folder;
    // Only an exception leads to the default folder: a missing key or value, or a value without
    // data.
    try {
        folder = InstalledQorFolder();
    } catch (const std::exception& e) {
        VORM_LOG(Vorm::logWARNING, origin(answer_, "NewestReprogVersion", "NewestReprogVersionDataName"))
            << "Failed to get QOR folder path from registry - default value will be used";
        VORM_LOG(Vorm::logWARNING, origin(answer_, "NewestReprogVersion", "NewestReprogVersionDataName")) << "Exception :" << e.what();
        folder = DefaultQorFolder();
    }
    if (folder.empty()) throw std::runtime_error("Failed due to Internal error");
    // Environment references of the folder are expanded (never those of the page's topology id).
    folder = vorm::platform::normalisePath(vorm::platform::expandEnvironment(folder));
    const std::vector<std::string> files = qorFiles(folder, topologyId);
    VORM_LOG(Vorm::logDEBUG, origin(answer_, "NewestReprogVersion", "NewestReprogVersionDataName")) << "files size : " << files.size();
    // No file at all is an error of its own; files without a match return false, and NativeMethod
    // words that error by the kind of answer.
    if (files.empty()) throw std::runtime_error("No QOR file found");
    // The first match ends the search, so later files are not opened. A corrupted file met before
    // a match throws out of this loop and fails the request, even if a later file would match.
    for (const std::string& file : files) {
        if (CheckQorFile(file, answer_, currentVersion, result)) return true;
    }
    return false;
}

bool ReprogLookup::CheckQorFile(const std::string& path, Answer answer, const std::string& currentVersion,
                                std::string& result) {
    using vorm::xml::childElements;
    try {
        vorm::xml::XmlLimits limits;
        limits.maxBytes = MaxQorFileBytes;
        const vorm::xml::XmlDocument document = vorm::xml::XmlParser(limits).parseFile(path);
        const xercesc::DOMElement* root = document.root();
        // Another root element means no match, not corruption: lookUp goes on to the next file.
        if (!root || !vorm::xml::isElement(root, "Qor")) return false;
        for (const xercesc::DOMElement* pre : childElements(root, "KamselPrePN")) {
            const std::optional<std::string> value = vorm::xml::attribute(pre, "value");
            if (!value || *value != currentVersion) continue;
            if (!pre->hasChildNodes()) continue;  // an empty element matches nothing
            // With KamselPrePN "A1" holding KamselDataPN "A2", which holds a Data named "N1",
            // NewVersion answers "A2" and DataName answers "N1". Elements lacking the wanted
            // attribute are passed over.
            for (const xercesc::DOMElement* data : childElements(pre, "KamselDataPN")) {
                if (answer == Answer::NewVersion) {
                    if (const auto successor = vorm::xml::attribute(data, "value")) {
                        result = *successor;
                        return true;
                    }
                    continue;
                }
                for (const xercesc::DOMElement* named : childElements(data, "Data")) {
                    if (const auto name = vorm::xml::attribute(named, "name")) {
                        result = *name;
                        return true;
                    }
                }
            }
            // Thrown inside the try on purpose of the flow: the handler below logs it and reports
            // "Corrupted QOR file", like a parse failure.
            throw std::runtime_error("no successor under the matching element");
        }
        return false;
    } catch (const std::exception& e) {
        // The cause goes to the log only; the caller gets one fixed text.
        VORM_LOG(Vorm::logWARNING, origin(answer, "loadAndCheckFile", "loadAndCheckFileDataName"))
            << " exception - Failed to parse: " << Vorm::logValue(path) << ": " << e.what();
        throw std::runtime_error("Corrupted QOR file");
    }
}

}  // namespace kyd
