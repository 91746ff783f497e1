#pragma once
// The data model root of one loaded implementation: CData read for that implementation's short
// name from the usual root file (no root file given). Throws what CData throws.
#include <string>

#include "lib/CData.h"

class CDataInstantiable : public CData {
public:
    explicit CDataInstantiable(const std::string& shortName);
    virtual ~CDataInstantiable();
};
