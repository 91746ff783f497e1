// CData: object ids and names, module data, pins, conflicting resources and resource checks.
#include <algorithm>
#include <memory>

#include "lib/CData.h"
#include "lib/CLog.h"

namespace {

// Calls visit on the elements in the map's own order and stops at the first false; the result
// tells whether the walk reached the end. Each mapped pointer is dereferenced unchecked, so the
// map must hold no null elements.
template <class Map>
bool visitAll(const Map& map, const std::function<bool(const XML_BASE&)>& visit) {
    for (const auto& [key, element] : map)
        if (!visit(*element)) return false;
    return true;
}

}  // namespace

// Picks the one map of the module description that belongs to objectType and walks it. A type
// without a case visits nothing, so callers see the same result as for a search without a match.
void CData::ForEachOfKind(uint32_t objectType, const std::function<bool(const XML_BASE&)>& visit) const {
    const XML_MDF& mdf = descriptions_.mdf;
    switch (objectType) {
        case PDU_OBJT_PROTOCOL:
            visitAll(mdf.protocols, visit);
            break;
        case PDU_OBJT_BUSTYPE:
            visitAll(mdf.busTypes, visit);
            break;
        case PDU_OBJT_IO_CTRL:
            visitAll(mdf.ioCtls, visit);
            break;
        case PDU_OBJT_COMPARAM:
            visitAll(mdf.comParams, visit);
            break;
        case PDU_OBJT_PINTYPE:
            visitAll(mdf.pinTypes, visit);
            break;
        case PDU_OBJT_RESOURCE:
            visitAll(mdf.resources, visit);
            break;
        case ObjectTypeModuleType:
            visitAll(mdf.moduleTypes, visit);
            break;
        default:
            break;
    }
}

// Finding nothing is not an error: the status is still PDU_STATUS_NOERROR and id stays
// PDU_ID_UNDEF, so callers must test id. The range ends at PDU_OBJT_RESOURCE, which refuses
// ObjectTypeModuleType here although GetObjectShortName accepts it.
uint32_t CData::GetObjectId(uint32_t objectType, const std::string& shortName, uint32_t& id) const {
    id = PDU_ID_UNDEF;
    if (objectType < PDU_OBJT_PROTOCOL || objectType > PDU_OBJT_RESOURCE) return PDU_ERR_INVALID_PARAMETERS;
    ForEachOfKind(objectType, [&](const XML_BASE& element) {
        // Elements without a short name never match, so a search for an empty name ends with
        // PDU_ID_UNDEF instead of the first unnamed element.
        if (element.shortName.empty() || element.shortName != shortName) return true;
        id = element.id;
        return false;
    });
    return PDU_STATUS_NOERROR;
}

// The reverse of GetObjectId. When no element has the id, shortName keeps what the caller put in
// it and the status is still PDU_STATUS_NOERROR, so clear it before the call to recognise a miss.
uint32_t CData::GetObjectShortName(uint32_t id, uint32_t objectType, std::string& shortName) const {
    if (objectType < PDU_OBJT_PROTOCOL || objectType > ObjectTypeModuleType) return PDU_ERR_INVALID_PARAMETERS;
    ForEachOfKind(objectType, [&](const XML_BASE& element) {
        if (element.id != id) return true;
        shortName = element.shortName;
        return false;
    });
    return PDU_STATUS_NOERROR;
}

// Follows the contract of GetObjectId: an unknown name is reported through PDU_ID_UNDEF, not
// through the status. Of several error codes with one name, the first in map order wins.
uint32_t CData::GetErrorCodeId(const std::string& shortName, uint32_t& id) const {
    id = PDU_ID_UNDEF;
    for (const auto& [key, element] : descriptions_.mdf.errorCodes) {
        if (!element->shortName.empty() && element->shortName == shortName) {
            id = element->id;
            break;
        }
    }
    return PDU_STATUS_NOERROR;
}

bool CData::HasModuleType(uint32_t moduleTypeId) const {
    return descriptions_.mdf.moduleTypes.count(moduleTypeId) != 0;
}

// Returns 1 and leaves data untouched for an unknown module type. Otherwise it describes the type,
// not a connected module, hence the zero handle.
uint32_t CData::GetModuleData(uint32_t moduleTypeId, PDU_MODULE_DATA& data) const {
    const auto it = descriptions_.mdf.moduleTypes.find(moduleTypeId);
    if (it == descriptions_.mdf.moduleTypes.end()) return 1;
    data.ModuleTypeId = moduleTypeId;
    data.hMod = 0;
    // The structure's field is not const, so the cast is needed; the text still belongs to the
    // description and must not be written through this pointer.
    data.pVendorModuleName = const_cast<CHAR8*>(it->second->GetDescription());
    data.pVendorAdditionalInfo = nullptr;
    data.ModuleStatus = PDU_MODST_AVAIL;
    return 0;
}

// Appends to pins without clearing it, so a caller can collect the pins of several resources in
// one vector.
uint32_t CData::GetResourcePins(uint32_t resourceId, std::vector<uint32_t>& pins) const {
    const XML_MDF_RESOURCE* resource = FindResource(resourceId);
    if (!resource) return 1;
    for (const auto& [pin, type] : resource->pins) pins.push_back(pin);
    return 0;
}

// Collects, for each listed module, the other members of each conflict group that contains the
// resource. With group {3, 5, 9}, resourceId 5 and hMod 1, the entries are {1, 3} and {1, 9}. A
// resource that shares two groups with resourceId is listed twice. On success the caller owns the
// item and its array, which come from new and new[].
uint32_t CData::GetConflictingResources(uint32_t resourceId, const PDU_MODULE_ITEM* modules,
                                        PDU_RSC_CONFLICT_ITEM** conflicts) const {
    if (!modules || !conflicts || modules->ItemType != PDU_IT_MODULE_ID || !FindResource(resourceId))
        return PDU_ERR_INVALID_PARAMETERS;
    std::vector<PDU_RSC_CONFLICT_DATA> found;
    // A null pModuleData counts as an empty list and yields an item without entries, not an error.
    for (UNUM32 m = 0; modules->pModuleData && m < modules->NumEntries; ++m) {
        const PDU_MODULE_DATA& module = modules->pModuleData[m];
        const auto type = descriptions_.mdf.moduleTypes.find(module.ModuleTypeId);
        // A module of a type the description does not know contributes nothing; the remaining
        // modules are still examined.
        if (type == descriptions_.mdf.moduleTypes.end()) continue;
        for (const auto& group : type->second->conflictGroups) {
            const bool contains = std::any_of(group.resources.begin(), group.resources.end(),
                                              [&](const XML_MDF_RESOURCE* r) { return r->id == resourceId; });
            if (!contains) continue;
            for (const XML_MDF_RESOURCE* other : group.resources)
                if (other->id != resourceId) found.push_back({module.hMod, other->id});
        }
    }
    // The smart pointer keeps the item until the array is allocated and filled. If that allocation
    // throws, the item is freed and *conflicts has not been written.
    auto item = std::make_unique<PDU_RSC_CONFLICT_ITEM>();
    item->ItemType = PDU_IT_RSC_CONFLICT;
    item->NumEntries = static_cast<UNUM32>(found.size());
    // Stays null when there is no conflict, matching NumEntries 0.
    item->pRscConflictData = nullptr;
    if (!found.empty()) {
        item->pRscConflictData = new PDU_RSC_CONFLICT_DATA[found.size()];
        std::copy(found.begin(), found.end(), item->pRscConflictData);
    }
    *conflicts = item.release();
    return PDU_STATUS_NOERROR;
}

// Returns 0 when the module type offers the object and 1 otherwise, also for an unknown module
// type or an object type other than IoCtl and resource.
uint32_t CData::CheckModuleResource(uint32_t moduleTypeId, uint32_t objectId, uint32_t objectType) const {
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << "ModId=" << moduleTypeId << ", RsrcId=" << objectId
                                       << ", RsrcType=" << objectType;
    // PDU_ID_UNDEF as module type stands for the system module, which has no entry in the module
    // type map and so must be handled before the look-up.
    if (moduleTypeId == PDU_ID_UNDEF) return CheckSystemModuleResource(objectId, objectType);
    const auto it = descriptions_.mdf.moduleTypes.find(moduleTypeId);
    if (it == descriptions_.mdf.moduleTypes.end()) return 1;
    CLOG_FILE(CLog::DEBUG, CLog::DATA) << "Found module";
    if (objectType == PDU_OBJT_IO_CTRL) {
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "Seek IoCtl";
        for (const XML_BASE* ioCtl : it->second->ioCtls) {
            CLOG_FILE(CLog::DEBUG, CLog::DATA) << "Check: " << ioCtl->id << " ?= " << objectId;
            if (ioCtl->id == objectId) {
                CLOG_FILE(CLog::DEBUG, CLog::DATA) << "MATCH";
                return 0;
            }
        }
        return 1;
    }
    if (objectType == PDU_OBJT_RESOURCE) {
        for (const XML_MDF_RESOURCE* resource : it->second->resources)
            if (resource->id == objectId) return 0;
    }
    return 1;
}

// The system module can only offer IoCtls; a question about anything else is logged and answered
// with 1.
uint32_t CData::CheckSystemModuleResource(uint32_t objectId, uint32_t objectType) const {
    if (objectType == PDU_OBJT_IO_CTRL) return CheckSystemModuleIoCtl(objectId);
    if (objectType == PDU_OBJT_RESOURCE) {
        CLOG_FILE(CLog::WARN, CLog::DATA) << "System module queried on resource";
        return 1;
    }
    CLOG_FILE(CLog::WARN, CLog::DATA) << "System module queried on unknown:" << objectType;
    return 1;
}

uint32_t CData::CheckSystemModuleIoCtl(uint32_t ioCtlId) const {
    try {
        return CheckSystemModuleIoCtlUnguarded(ioCtlId);
    } catch (...) {
        // Building the process-wide data model failed: the check fails, it never throws.
        return 1;
    }
}

// Resolves each registered name to an id at every check and compares it with ioCtlId. The ids come
// from the process-wide instance, not from this object's own description.
uint32_t CData::CheckSystemModuleIoCtlUnguarded(uint32_t ioCtlId) const {
    // PDU_ID_UNDEF is also what GetObjectId gives for a name it cannot find, so it must never
    // count as a match.
    if (ioCtlId == PDU_ID_UNDEF) {
        CLOG_FILE(CLog::DEBUG, CLog::DATA) << "Failing on request for UNDEF IoCtl ID";
        return 1;
    }
    for (const std::string& name : systemModuleIoCtls_) {
        // Fetched inside the loop, so with no names registered the check does not build the
        // process-wide instance. The first call may build it and throw, which
        // CheckSystemModuleIoCtl turns into 1.
        const CData& shared = GetInstance(nullptr, nullptr);
        uint32_t id = PDU_ID_UNDEF;
        shared.GetObjectId(PDU_OBJT_IO_CTRL, name, id);
        if (id != PDU_ID_UNDEF && id == ioCtlId) {
            CLOG_FILE(CLog::DEBUG, CLog::DATA) << "Matched IoCtl: " << name;
            return 0;
        }
    }
    return 1;
}

// Stores the name unresolved; whether it exists in the description shows only when
// CheckSystemModuleIoCtlUnguarded looks it up.
void CData::AddSystemModuleIoCtl(const std::string& name) { systemModuleIoCtls_.push_back(name); }

// Gives the key of the first cable in map order, or PDU_ID_UNDEF when there are none. The result
// is 0 in both cases, so callers must test id.
uint32_t CData::GetCableId(uint32_t, uint32_t& id) const {
    const auto& cables = descriptions_.cdf.cables;
    id = cables.empty() ? PDU_ID_UNDEF : cables.begin()->first;
    return 0;
}
