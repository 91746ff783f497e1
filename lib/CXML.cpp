#include "lib/CXML.h"

#include <xercesc/dom/DOMElement.hpp>

#include <atomic>
#include <optional>

#include "lib/CLog.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"
#include "platform/xml/XmlPlatform.h"

namespace {

using xercesc::DOMElement;

// Shared by all CXML objects of the process and changed without a lock, hence atomic. It stays at
// zero or above, because Terminate does not count below zero.
std::atomic<int> owners{0};

// Parses path; nullopt (with failedText logged) on any error.
std::optional<vorm::xml::XmlDocument> parse(const std::string& path) {
    // Parser start-up and parsing both sit inside the try, so a failure of either reaches the
    // readers as nullopt, which they log and turn into result 1.
    try {
        vorm::xml::ensureInitialised();
        return vorm::xml::XmlParser().parseFile(path);
    } catch (...) {
        return std::nullopt;
    }
}

bool named(const DOMElement* element, const char* name) { return vorm::xml::nodeName(element) == name; }

}  // namespace

void CXML::Initialise() {
    // Runs before the count rises, so that if it throws, no owner is recorded and Initialised
    // keeps its former answer.
    vorm::xml::ensureInitialised();
    ++owners;
}

void CXML::Terminate() {
    int count = owners.load();
    // A failed exchange reloads count, so the loop tries again with the current value and ends at
    // zero. A plain decrement could take the count to -1 on a surplus Terminate, and the next
    // Initialise would then only bring it back to 0.
    while (count > 0 && !owners.compare_exchange_weak(count, count - 1)) {
    }
}

bool CXML::Initialised() { return owners.load() > 0; }

std::string CXML::LocalPath(const std::string& path) { return path.rfind("file://", 0) == 0 ? path.substr(7) : path; }

// Has two modes. With apis every entry is read, and cdf and mdf end up with the last non-empty URI
// seen. Without apis only the first entry whose short name equals requiredShortName is read.
uint32_t CXML::ParseRDF(const char* pathArgument, std::vector<XML_RDF_API>* apis, std::string* cdf, std::string* mdf) {
    // At least one output must be given, though any two of the three may be null.
    if (!pathArgument || (!apis && !cdf && !mdf)) return 1;
    const std::string path = LocalPath(pathArgument);
    const auto document = parse(path);
    if (!document || !document->root()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "Failed to parse";
        return 1;
    }
    if (!named(document->root(), "MVCI_PDU_API_ROOT")) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "No root tag";
        return 1;
    }
    bool taken = false;
    for (const DOMElement* entry : vorm::xml::childElements(document->root(), "MVCI_PDU_API")) {
        // The name filter applies only when no list is wanted; a caller that passes apis gets the
        // entries of all suppliers.
        if (!apis) {
            bool matches = false;
            for (const DOMElement* name : vorm::xml::childElements(entry, "SHORT_NAME"))
                matches = matches || XMLText(name) == requiredShortName;
            if (!matches) continue;
        }
        XML_RDF_API record;
        for (const DOMElement* child : vorm::xml::childElements(entry)) {
            const std::string uri = XMLGetAttribute(child, "URI");
            if (named(child, "MODULE_DESCRIPTION_FILE")) {
                // An empty URI does not overwrite what an earlier entry or the caller put there.
                if (!uri.empty() && mdf) *mdf = uri;
                if (!uri.empty()) record.moduleDescriptionFile = uri;
            } else if (named(child, "CABLE_DESCRIPTION_FILE")) {
                if (!uri.empty() && cdf) *cdf = uri;
                if (!uri.empty()) record.cableDescriptionFile = uri;
            } else if (named(child, "LIBRARY_FILE")) {
                if (!uri.empty()) record.libraryFile = uri;
            } else if (named(child, "SHORT_NAME")) {
                record.shortName = XMLText(child);
            } else if (named(child, "DESCRIPTION")) {
                record.description = XMLText(child);
            } else if (named(child, "SUPPLIER_NAME")) {
                record.supplierName = XMLText(child);
            }
        }
        taken = true;
        if (apis)
            apis->push_back(std::move(record));
        else
            break;
    }
    // A missing short name is logged but does not fail the call: the result is still 0, so callers
    // must look at the strings to see whether anything was found.
    if (!apis && !taken)
        CLOG_FILE(CLog::ERROR, CLog::DATA)
            << "Required short name not found in RDF :" << path << " - \"" << requiredShortName << "\"";
    if (cdf && cdf->empty()) CLOG_FILE(CLog::ERROR, CLog::DATA) << "Requested CDF but was not found";
    if (mdf && mdf->empty()) CLOG_FILE(CLog::ERROR, CLog::DATA) << "Requested MDF but was not found";
    return 0;
}

// Adds to the maps of mdf without clearing them first. The checks up to the root tag come before
// any insertion, so a result of 1 leaves mdf as it was.
uint32_t CXML::ParseMDF(const char* pathArgument, XML_MDF* mdf) {
    if (!Initialised()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "Parser not initialised";
        return 1;
    }
    if (!pathArgument || !mdf) return 1;
    const auto document = parse(LocalPath(pathArgument));
    if (!document || !document->root()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "Failed to parse";
        return 1;
    }
    if (!named(document->root(), "MVCI_MODULE_DESCRIPTION")) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "No root tag";
        return 1;
    }
    const auto elements = vorm::xml::childElements(document->root());
    // Five walks, so that every reference names an element of an earlier walk.
    for (const DOMElement* e : elements) {
        if (named(e, "PINTYPE")) {
            auto element = std::make_unique<XML_BASE>(e);
            // Logging comes before the insertion in each walk, because the move leaves element
            // null.
            element->dumpStructure("pin type");
            InsertByEid(mdf->pinTypes, std::move(element));
        } else if (named(e, "IO_CTRL")) {
            auto element = std::make_unique<XML_BASE>(e);
            element->dumpStructure("IO Ctrl.");
            InsertByEid(mdf->ioCtls, std::move(element));
        } else if (named(e, "ERROR_CODE")) {
            auto element = std::make_unique<XML_BASE>(e);
            element->dumpStructure("error code");
            // Error codes are filed by id, unlike the pin types and IO controls of this walk,
            // which are filed by eid.
            InsertById(mdf->errorCodes, std::move(element));
        }
    }
    for (const DOMElement* e : elements) {
        if (!named(e, "COMPARAM")) continue;
        auto element = std::make_unique<XML_MDF_COMPARAM>(e);
        element->dumpStructure("ComParam");
        InsertByEid(mdf->comParams, std::move(element));
    }
    for (const DOMElement* e : elements) {
        const bool busType = named(e, "BUSTYPE");
        if (!busType && !named(e, "PROTOCOL")) continue;
        // Bus types and protocols share one class, which gets mdf with the ComParams already
        // filled in; busType only selects the log label and the target map.
        auto element = std::make_unique<XML_MDF_PROTOCOL>(*mdf, e);
        element->dumpStructure(busType ? "BusType" : "protocol");
        InsertByEid(busType ? mdf->busTypes : mdf->protocols, std::move(element));
    }
    for (const DOMElement* e : elements) {
        if (!named(e, "RESOURCE")) continue;
        auto element = std::make_unique<XML_MDF_RESOURCE>(*mdf, e);
        element->dumpStructure("resource");
        InsertByEid(mdf->resources, std::move(element));
    }
    for (const DOMElement* e : elements) {
        if (!named(e, "MODULETYPE")) continue;
        auto element = std::make_unique<XML_MDF_MODULETYPE>(*mdf, e);
        CLOG_FILE(CLog::DEBUG, CLog::DATA)
            << "Parsed module type: EID:" << element->eid << ", ID: " << element->id
            << ", Short Name: " << (element->shortName.empty() ? "<NULL>" : element->shortName)
            << ", Description: " << (element->description.empty() ? "<NULL>" : element->description);
        InsertById(mdf->moduleTypes, std::move(element));
    }
    return 0;
}

uint32_t CXML::ParseCDF(const char* pathArgument, XML_CDF* cdf) {
    if (!Initialised()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "Parser not initialised";
        return 1;
    }
    if (!pathArgument || !cdf) return 1;
    const auto document = parse(LocalPath(pathArgument));
    if (!document || !document->root()) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "CDF: Failed to parse";
        return 1;
    }
    if (!named(document->root(), "MVCI_CABLE_DESCRIPTION")) {
        CLOG_FILE(CLog::ERROR, CLog::DATA) << "CDF: No root tag";
        return 1;
    }
    const auto elements = vorm::xml::childElements(document->root());
    // DLC types go in first because the XML_CDF_CABLE constructor is handed cdf in the second
    // walk, whatever the order of the elements in the file.
    for (const DOMElement* e : elements) {
        if (!named(e, "DLCTYPE")) continue;
        auto element = std::make_unique<XML_BASE>(e);
        element->dumpStructure("DLC");
        InsertByEid(cdf->dlcTypes, std::move(element));
    }
    for (const DOMElement* e : elements) {
        if (!named(e, "CABLE")) continue;
        auto element = std::make_unique<XML_CDF_CABLE>(*cdf, e);
        element->dumpStructure("Cable");
        // Skips both loops at lower log levels, so the pins and mappings are not walked for
        // nothing.
        if (CLog::GetLevel(CLog::DATA) >= CLog::DEBUG1) {
            for (const auto& [pin, resistance] : element->idPins)
                CLOG_FILE(CLog::DEBUG1, CLog::DATA)
                    << "Pin: " << pin << " has " << resistance << " resistance to ground";
            for (const auto& [dlc, module] : element->mapping)
                CLOG_FILE(CLog::DEBUG1, CLog::DATA) << "DLC " << dlc << " --> Module " << module;
        }
        InsertById(cdf->cables, std::move(element));
    }
    return 0;
}
