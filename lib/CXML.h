#pragma once
// Reader of the root, module and cable description files, through the suite's hardened XML
// parser: external entities and DTD loading refused, depth, size and entity expansion bounded,
// and any error fails the whole read (result 1, "Failed to parse"). Texts are UTF-8.
//
// Initialise and Terminate keep a process-wide count of owners: the module and cable readers
// answer "Parser not initialised" only while no owner holds it, so one owner's Terminate never
// stops another's reads. A leading "file://" is stripped from every path.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/XmlElements.h"

// One MVCI_PDU_API entry of the root description file; URIs as written.
struct XML_RDF_API {
    std::string shortName;
    std::string description;
    std::string supplierName;
    std::string libraryFile;
    std::string moduleDescriptionFile;
    std::string cableDescriptionFile;
};

class CXML {
public:
    explicit CXML(std::string requiredShortName) : requiredShortName(std::move(requiredShortName)) {}

    static void Initialise();
    static void Terminate();
    static bool Initialised();

    // All entries appended to apis when given, else the first entry named requiredShortName.
    // cdf and mdf receive the URIs of the entries read. 0 when read, 1 otherwise.
    uint32_t ParseRDF(const char* path, std::vector<XML_RDF_API>* apis, std::string* cdf, std::string* mdf);
    uint32_t ParseMDF(const char* path, XML_MDF* mdf);
    uint32_t ParseCDF(const char* path, XML_CDF* cdf);

    // The path with a leading "file://" removed.
    static std::string LocalPath(const std::string& path);

    std::string requiredShortName;
};
