#pragma once
// The store of persistent OTX values that the runtime hands to every sequencer: a run reads a
// variable with Load and writes one with Save.
#include <string>

#include "outside/Valdex/COtxValue.h"

class IVormPersistence {
public:
    // Replaces every stored value by the entries of values, which must hold a map.
    virtual void ReplaceAll(const COtxValue& values) = 0;
    // out = a map of every stored value.
    virtual void GetAll(COtxValue& out) = 0;
    // True with out = a copy of the stored value when name is stored; otherwise out is untouched.
    virtual bool Load(const std::string& name, COtxValue& out) = 0;
    // Stores a copy of value under name; throws COtxException for a type that cannot persist.
    virtual void Save(const std::string& name, const COtxValue& value) = 0;

protected:
    // Owners hold the implementation, never this interface alone.
    ~IVormPersistence() = default;
};
