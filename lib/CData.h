#pragma once
// The data model of one D-PDU API implementation. Construction does all the reading: the
// configuration file, the choice of the root description file, its entry for the implementation
// and that entry's cable and module description files; then the ComParam definitions and the
// protocol and bus-type maps. Afterwards the object only answers questions.
//
// Root file: the argument, else $PDU_ROOT_FILE, else GetRootFile (the module folder for a
// "FlatFile" installation or when the registry value "Root File" of HKLM\SOFTWARE\D-PDU API
// cannot be read, else that value). A text without ".xml" is a folder and gets
// "/pdu_api_root.xml". Description file names without "/" are taken from the module folder.
// Failures throw T_PDU_ERROR after their log line.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/CComParamRef.h"
#include "lib/CConfigData.h"
#include "lib/CXML.h"

struct ProtocolEntry {
    const char* name;
    uint32_t first;
    uint32_t second;
};

struct BusTypeEntry {
    const char* name;
    uint32_t code;
};

// The 30 known protocols and 16 known bus types, in table order.
extern const ProtocolEntry ProtocolTable[30];
extern const BusTypeEntry BusTypeTable[16];

class CData {
public:
    static constexpr const char* DefaultShortName = "HARLUND_DS_D_PDU_API";
    // Object type of module types in the look-ups (no standard name).
    static constexpr uint32_t ObjectTypeModuleType = 0x8027;

    CData(const char* shortName, const char* rootFile);
    ~CData();
    // The cause of the failure that ended this thread's last construction, as its log line names
    // it ("Unable to parse CDF: <file>"); empty when that construction did not fail so.
    static std::string LastFailure();
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;

    void GetRootFile(std::string& path);
    static void PrependExecutionFolder(std::string& path);
    // Where a cable or module description file named in the root description file is read: a
    // name without any "/" in the module folder, any other name as written. Every reader of
    // those files resolves them here.
    static std::string DescriptionPath(const std::string& name);
    uint32_t GetOption(const std::string& name, std::string& value) const;
    uint32_t LoadConfiguration(const char* path);

    // The process-wide instance, built by the first call (later arguments are ignored).
    static CData& GetInstance(const char* shortName, const char* rootFile);
    static CData* ExistingInstance();
    static void DeleteInstance();

    // Maps and ComParam sets.
    uint32_t CreateComParamSet();
    uint32_t GenerateProtocolMap();
    uint32_t GeneratePhysicalMap();
    // References of the resource's protocol by ComParam index: all for class 0, else those of the
    // class (exclude false) or of the other classes (exclude true). 1 for an unknown resource or
    // one without protocol.
    uint32_t GetComParamRefs(uint32_t resourceId, uint32_t paramClass, bool exclude, CComParamRefSet::Map& out) const;
    uint32_t GetBusTypeComParamRefs(uint32_t resourceId, CComParamRefSet::Map& out) const;
    uint32_t GetResourceProtocolIDs(uint32_t resourceId, uint32_t& first, uint32_t& second, uint32_t& bus) const;
    uint32_t GetComParamIndex(uint32_t comParamId) const;
    uint32_t GetComParamId(uint32_t index) const;
    uint32_t GetComParamDef(uint32_t comParamId, const CComParamDef** definition) const;
    const CComParamDef* GetComParamDefPtr(uint32_t comParamId) const;
    std::shared_ptr<const CComParamDef> SharedComParamDef(uint32_t comParamId) const;
    const ProtocolEntry* GetProtocolEntry(uint32_t protocolId) const;
    const BusTypeEntry* GetBusTypeEntry(uint32_t busTypeId) const;

    // Look-ups and resource checks.
    uint32_t GetObjectId(uint32_t objectType, const std::string& shortName, uint32_t& id) const;
    uint32_t GetObjectShortName(uint32_t id, uint32_t objectType, std::string& shortName) const;
    uint32_t GetErrorCodeId(const std::string& shortName, uint32_t& id) const;
    bool HasModuleType(uint32_t moduleTypeId) const;
    // pVendorModuleName points into this object (never to be freed).
    uint32_t GetModuleData(uint32_t moduleTypeId, PDU_MODULE_DATA& data) const;
    uint32_t GetResourcePins(uint32_t resourceId, std::vector<uint32_t>& pins) const;
    uint32_t GetConflictingResources(uint32_t resourceId, const PDU_MODULE_ITEM* modules,
                                     PDU_RSC_CONFLICT_ITEM** conflicts) const;
    uint32_t CheckModuleResource(uint32_t moduleTypeId, uint32_t objectId, uint32_t objectType) const;
    uint32_t CheckSystemModuleResource(uint32_t objectId, uint32_t objectType) const;
    uint32_t CheckSystemModuleIoCtl(uint32_t ioCtlId) const;
    void AddSystemModuleIoCtl(const std::string& name);
    uint32_t GetCableId(uint32_t ignored, uint32_t& id) const;

    const XML_DESCRIPTIONS& Descriptions() const { return descriptions_; }
    const std::string& RequiredShortName() const { return xml_.requiredShortName; }

private:
    struct XmlOwner {
        XmlOwner() { CXML::Initialise(); }
        ~XmlOwner() { CXML::Terminate(); }
    };

    const XML_MDF_RESOURCE* FindResource(uint32_t resourceId) const;
    void ForEachOfKind(uint32_t objectType, const std::function<bool(const XML_BASE&)>& visit) const;
    uint32_t CheckSystemModuleIoCtlUnguarded(uint32_t ioCtlId) const;

    XML_DESCRIPTIONS descriptions_;
    std::map<uint32_t, uint32_t> indexById_;
    std::map<uint32_t, uint32_t> idByIndex_;
    std::map<uint32_t, std::shared_ptr<const CComParamDef>> definitions_;
    CConfigData config_{"D_PDU_API_CFG"};
    std::map<uint32_t, const ProtocolEntry*> protocolMap_;
    std::map<uint32_t, const BusTypeEntry*> busTypeMap_;
    CXML xml_{DefaultShortName};
    std::vector<std::string> systemModuleIoCtls_;
    std::unique_ptr<XmlOwner> xmlOwner_;
};
