/*
 * Writes objects as a 32-bit class id followed by their own data, and reads them back by turning
 * the id into a new object. Writing finds the id by dynamic type and reading into a pointer finds
 * the creator by id, both in one registry that is filled on first use.
 */
#include "lib/Serialisable.h"

#include <memory>

#include "lib/ModelClasses.h"

ClassRegistry& ClassRegistry::Instance() {
    // RegisterModelClasses must work on the reference it is given: calling Instance() from there
    // would re-enter this unfinished initialisation.
    static ClassRegistry* registry = [] {
        static ClassRegistry r;
        RegisterModelClasses(r);
        return &r;
    }();
    return *registry;
}

void ClassRegistry::Register(const std::type_info& type, uint32_t classId, Creator creator) {
    Entry entry{classId, std::move(creator)};
    // Copied, because the next statement moves entry away.
    byType_[&type] = entry;
    byId_.emplace(classId, std::move(entry));
}

uint32_t ClassRegistry::GetClassId(const std::type_info& type) const {
    const auto it = byType_.find(&type);
    if (it == byType_.end()) throw not_registered();
    return it->second.classId;
}

BinSerialisable* ClassRegistry::CreateObject(uint32_t classId) const {
    const auto it = byId_.find(classId);
    if (it == byId_.end()) throw not_registered();
    return it->second.creator();
}

BinOutStream& operator<<(BinOutStream& s, const BinSerialisable& object) {
    s << ClassRegistry::Instance().GetClassId(typeid(object));
    object.Serialise(s);
    return s;
}

BinOutStream& operator<<(BinOutStream& s, const BinSerialisable* object) { return s << *object; }

BinInStream& operator>>(BinInStream& s, BinSerialisable& object) {
    uint32_t classId;
    s >> classId;
    object.Deserialise(s);
    return s;
}

BinInStream& operator>>(BinInStream& s, BinSerialisable*& object) {
    uint32_t classId;
    s >> classId;
    // Frees the new object if Deserialise throws; the caller's pointer changes only after success.
    std::unique_ptr<BinSerialisable> created(ClassRegistry::Instance().CreateObject(classId));
    created->Deserialise(s);
    object = created.release();
    return s;
}
