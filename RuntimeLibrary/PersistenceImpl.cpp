/*
 * Keeps named OTX values in one map guarded by lock_, and exchanges copies with callers. The
 * methods do their copying, freeing and event sending outside the lock where they can, so it is
 * held briefly.
 */
#include "RuntimeLibrary/PersistenceImpl.h"

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/RuntimeNames.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"

namespace vorm {

PersistenceImpl::PersistenceImpl(const std::shared_ptr<vormextension::CommandInterface>& commands)
    : host_(commands), persistableTypes_{OTX::BooleanType,  OTX::IntegerType,    OTX::StringType,    OTX::ListType,
                                         OTX::MapType,      OTX::FloatType,      OTX::ByteFieldType, OTX::QuantityType,
                                         OTX::DateTimeType, OTX::EnumerationType} {}

void PersistenceImpl::ReplaceAll(const COtxValue& values) {
    // Read (and copy) the new entries before anything is removed.
    OTX::ValueMap replacement = values.Map();
    std::lock_guard<std::mutex> guard(lock_);
    // After the swap replacement holds the old values. It was declared before the guard, so it is
    // destroyed after the mutex is released.
    values_.swap(replacement);
}

void PersistenceImpl::GetAll(COtxValue& out) {
    OTX::ValueMap copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        copy = values_;
    }
    for (auto& entry : copy) entry.second.SetOTXJSON(true);
    out = COtxMap(std::move(copy));
}

bool PersistenceImpl::Load(const std::string& name, COtxValue& out) {
    VORM_LOG_OBJ(Vorm::logTRACE, "PersistenceImpl::Load") << name;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = values_.find(COtxString(name));
    if (it == values_.end()) return false;
    // A deep copy lets the caller change a loaded list or map without altering the stored one.
    out = OTX::DeepCopy(it->second);
    return true;
}

void PersistenceImpl::Save(const std::string& name, const COtxValue& value) {
    VORM_LOG_OBJ(Vorm::logTRACE, "PersistenceImpl::Save") << name;
    // Checked first, so a refused type changes no entry and sends no event.
    if (!persistableTypes_.count(value.Type()))
        throw COtxException(UnsupportedTypeCode, "Unsupported type for persistence");
    {
        COtxValue copy = OTX::DeepCopy(value);
        std::lock_guard<std::mutex> guard(lock_);
        values_[COtxString(name)] = std::move(copy);
    }
    // Sent after the inner block has released the mutex: it is not recursive, so a Load or Save
    // made on this thread during the send would otherwise deadlock.
    GetHostInterface(host_)->sendResponse(vormextension::Event, PersistenceValueChangedEvent, COtxInt(0),
                                          COtxMap({{COtxString(name), value}}));
}

void PersistenceImpl::Clear() {
    // Must stay above the guard: locals are destroyed in reverse order, so the old values are
    // freed after unlocking.
    OTX::ValueMap old;
    std::lock_guard<std::mutex> guard(lock_);
    values_.swap(old);
}

}  // namespace vorm
