// CData: ComParam definitions, protocol and bus-type maps, ComParam references of a resource.
#include "lib/CData.h"
#include "lib/CLog.h"
#include "lib/PduNames.h"

// Names are compared exactly with the short names of the module description, so their spelling,
// including the double underscore in ISO_11898_3__DWFTCAN, must stay as it is.
// GetResourceProtocolIDs hands out the code as bus. busTypeMap_ points at these entries, which
// live as long as the process.
const BusTypeEntry BusTypeTable[16] = {{"None", 0},
                                       {"Loopback", 1},
                                       {"ISO_11898_2_DWCAN", 2},
                                       {"ISO_11898_3__DWFTCAN", 3},
                                       {"ISO_11992_1_DWCAN", 4},
                                       {"ISO_9141_2_UART", 5},
                                       {"ISO_14230_1_UART", 6},
                                       {"SAE_J2610_UART", 7},
                                       {"SAE_J1708_UART", 8},
                                       {"SAE_J1939_11_DWCAN", 9},
                                       {"SAE_J1850_VPW", 10},
                                       {"SAE_J1850_PWM", 11},
                                       {"SAE_J2411_SWCAN", 12},
                                       {"DOIP_ACTIVATION", 13},
                                       {"IEEE_802_3", 14},
                                       {"DIAG_H_UART", 15}};

// The number pairs are not unique: ISO_15031_5_on_ISO_15765_4 and ISO_OBD_on_ISO_15765_4 are both
// 5, 9. A pair therefore cannot be turned back into one name; look entries up by protocol id
// through protocolMap_.
const ProtocolEntry ProtocolTable[30] = {{"None_on_None", 0, 0},
                                         {"VCI_Raw_on_VCI_Raw", 1, 1},
                                         {"ISO_14230_3_on_ISO_14230_2", 2, 4},
                                         {"ISO_14230_3_on_ISO_15765_2", 16, 3},
                                         {"ISO_15765_3_on_ISO_15765_2", 3, 3},
                                         {"SAE_J2190_on_ISO_14230_2", 4, 4},
                                         {"SAE_J2190_on_ISO_9141_2", 4, 5},
                                         {"SAE_J2190_on_ISO_15765_2", 4, 3},
                                         {"SAE_J2190_on_SAE_J1850_VPW", 4, 7},
                                         {"SAE_J2190_on_SAE_J1850_PWM", 4, 8},
                                         {"ISO_15031_5_on_ISO_9141_2", 5, 5},
                                         {"ISO_15031_5_on_SAE_J1850_VPW", 5, 7},
                                         {"ISO_15031_5_on_ISO_15765_4", 5, 9},
                                         {"ISO_15031_5_on_SAE_J1850_PWM", 5, 8},
                                         {"ISO_15031_5_on_ISO_14230_4", 5, 10},
                                         {"ISO_15031_5_on_SAE_J1939_73", 5, 11},
                                         {"SAE_J1939_73_on_SAE_J1939_21", 6, 12},
                                         {"SAE_J1587_on_SAE_J1708", 7, 13},
                                         {"SAE_J2610_on_SAE_J2610_SCI", 8, 14},
                                         {"ISO_11898_RAW", 9, 15},
                                         {"ISO_OBD_on_K_Line", 5, 4},
                                         {"ISO_OBD_on_SAE_J1850", 5, 6},
                                         {"ISO_OBD_on_ISO_15765_4", 5, 9},
                                         {"ISO_OBD_on_SAE_J1939_73", 5, 11},
                                         {"MSP_KW71_on_KW71_TP", 11, 16},
                                         {"MSP_JED677_on_JED677_TP", 10, 17},
                                         {"MSP_K_LINE_RAW_on_RAW_KLINE_TP", 12, 18},
                                         {"ISO_14229_5_on_ISO_13400_2", 13, 19},
                                         {"MSP_HONDA_MIXED_AP_on_HONDA_MIXED_TP", 14, 20},
                                         {"ISO_13400", 15, 21}};

namespace {

// The id of the first element of the map whose short name is name (never an empty name).
template <class Map>
uint32_t idOfShortName(const Map& map, const char* name) {
    for (const auto& [key, element] : map)
        if (!element->shortName.empty() && element->shortName == name) return element->id;
    return PDU_ID_UNDEF;
}

}  // namespace

// Fills definitions_, indexById_ and idByIndex_ in step, so an id has either both a definition and
// an index or neither. A ComParam whose name has no known index is logged and left out, and later
// look-ups of its id find nothing.
uint32_t CData::CreateComParamSet() {
    for (const auto& [eid, element] : descriptions_.mdf.comParams) {
        const uint32_t index = ComParamIndexFromName(element->shortName);
        if (index == PDU_ID_UNDEF) {
            CLOG_FILE(CLog::WARN, CLog::DATA) << element->shortName << " unknown";
            continue;
        }
        // Keyed by the element's id, not by the map key eid, because callers ask with the id.
        definitions_[element->id] = std::make_shared<const CComParamDef>(*element);
        indexById_[element->id] = index;
        // If two ComParams shared an index, the later one would win here while indexById_ kept
        // both ids.
        idByIndex_[index] = element->id;
    }
    return 0;
}

// Walks the table, not the description, so a table protocol absent from the description is only a
// debug line. A described protocol absent from the table gets no map entry and is reported when
// GetResourceProtocolIDs meets a resource using it.
uint32_t CData::GenerateProtocolMap() {
    for (const ProtocolEntry& entry : ProtocolTable) {
        const uint32_t id = idOfShortName(descriptions_.mdf.protocols, entry.name);
        if (id != PDU_ID_UNDEF)
            protocolMap_[id] = &entry;
        else
            CLOG_FILE(CLog::DEBUG1, CLog::DATA) << entry.name << " not in MDF";
    }
    return 0;
}

// Works as GenerateProtocolMap does, for bus types. Both must run before GetResourceProtocolIDs,
// which finds no entry in empty maps.
uint32_t CData::GeneratePhysicalMap() {
    for (const BusTypeEntry& entry : BusTypeTable) {
        const uint32_t id = idOfShortName(descriptions_.mdf.busTypes, entry.name);
        if (id != PDU_ID_UNDEF)
            busTypeMap_[id] = &entry;
        else
            CLOG_FILE(CLog::DEBUG1, CLog::DATA) << entry.name << " not in MDF";
    }
    return 0;
}

// The resource map is keyed by eid, so finding an id takes a scan. The returned pointer is owned
// by descriptions_; null means the id is unknown.
const XML_MDF_RESOURCE* CData::FindResource(uint32_t resourceId) const {
    for (const auto& [eid, resource] : descriptions_.mdf.resources)
        if (resource->id == resourceId) return resource.get();
    return nullptr;
}

namespace {

// Adds the protocol's references to out under their ComParam index. It does not clear out, and a
// reference whose index is already there replaces the earlier one.
void takeRefs(const CData& data, const XML_MDF_PROTOCOL& protocol, uint32_t paramClass, bool exclude,
              CComParamRefSet::Map& out) {
    for (const auto& element : protocol.comParamRefs) {
        const uint32_t cls = element->comParam->paramClass;
        // With paramClass 3, a class 3 ComParam is kept when exclude is false and skipped when it
        // is true; a class 5 one the other way round. Class 0 turns the filter off whatever
        // exclude says.
        if (paramClass != 0 && (exclude ? cls == paramClass : cls != paramClass)) continue;
        auto definition = data.SharedComParamDef(element->comParam->id);
        // Skips ComParams that CreateComParamSet left out. Without this they would all land under
        // the single key PDU_ID_UNDEF.
        if (!definition) continue;
        out[data.GetComParamIndex(element->comParam->id)] = std::make_unique<CComParamRef>(
            std::move(definition), element->GetValue(), element->GetMinValue(), element->GetMaxValue());
    }
}

}  // namespace

uint32_t CData::GetComParamRefs(uint32_t resourceId, uint32_t paramClass, bool exclude,
                                CComParamRefSet::Map& out) const {
    const XML_MDF_RESOURCE* resource = FindResource(resourceId);
    // A failure leaves out untouched.
    if (!resource || !resource->protocol) return 1;
    takeRefs(*this, *resource->protocol, paramClass, exclude, out);
    return 0;
}

// Treats the bus type as a source of references just like a protocol, with class 0 so that nothing
// is filtered by class.
uint32_t CData::GetBusTypeComParamRefs(uint32_t resourceId, CComParamRefSet::Map& out) const {
    const XML_MDF_RESOURCE* resource = FindResource(resourceId);
    if (!resource || !resource->busType) return 1;
    takeRefs(*this, *resource->busType, 0, false, out);
    return 0;
}

// Needs a table entry for both the protocol and the bus type. A resource with
// ISO_15765_3_on_ISO_15765_2 and ISO_11898_2_DWCAN gives first 3, second 3 and bus 2.
uint32_t CData::GetResourceProtocolIDs(uint32_t resourceId, uint32_t& first, uint32_t& second, uint32_t& bus) const {
    const XML_MDF_RESOURCE* resource = FindResource(resourceId);
    if (!resource) return 1;
    const ProtocolEntry* protocol = resource->protocol ? GetProtocolEntry(resource->protocol->id) : nullptr;
    const BusTypeEntry* busType = resource->busType ? GetBusTypeEntry(resource->busType->id) : nullptr;
    // Either pointer is null when the resource names no such element or the table does not know
    // it. The outputs are written only after this check, so they keep their values on failure.
    if (!protocol || !busType) {
        CLOG_FILE(CLog::WARN, CLog::DATA) << resource->shortName << " not supported";
        return 1;
    }
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << protocol->name << "_on_" << busType->name;
    first = protocol->first;
    second = protocol->second;
    bus = busType->code;
    return 0;
}

// PDU_ID_UNDEF marks an id that is unknown or whose name has no index.
uint32_t CData::GetComParamIndex(uint32_t comParamId) const {
    const auto it = indexById_.find(comParamId);
    return it == indexById_.end() ? PDU_ID_UNDEF : it->second;
}

uint32_t CData::GetComParamId(uint32_t index) const {
    const auto it = idByIndex_.find(index);
    return it == idByIndex_.end() ? PDU_ID_UNDEF : it->second;
}

// definition may be null when only the status matters; otherwise it is set to null on failure.
uint32_t CData::GetComParamDef(uint32_t comParamId, const CComParamDef** definition) const {
    const CComParamDef* found = GetComParamDefPtr(comParamId);
    if (definition) *definition = found;
    return found ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_PARAMETERS;
}

// The temporary shared pointer ends here, but definitions_ still holds the object, so the raw
// pointer stays valid while that entry does.
const CComParamDef* CData::GetComParamDefPtr(uint32_t comParamId) const { return SharedComParamDef(comParamId).get(); }

// Returns a share in the ownership, which takeRefs passes on to each CComParamRef; a reference
// thus keeps its definition alive by itself.
std::shared_ptr<const CComParamDef> CData::SharedComParamDef(uint32_t comParamId) const {
    const auto it = definitions_.find(comParamId);
    return it == definitions_.end() ? nullptr : it->second;
}

// Null for a protocol outside the table; otherwise the entry is static and must not be freed.
const ProtocolEntry* CData::GetProtocolEntry(uint32_t protocolId) const {
    const auto it = protocolMap_.find(protocolId);
    return it == protocolMap_.end() ? nullptr : it->second;
}

const BusTypeEntry* CData::GetBusTypeEntry(uint32_t busTypeId) const {
    const auto it = busTypeMap_.find(busTypeId);
    return it == busTypeMap_.end() ? nullptr : it->second;
}
