/*
 * Defines both members out of line; the constructor passes no root file.
 */
#include "lib/CDataInstantiable.h"

CDataInstantiable::CDataInstantiable(const std::string& shortName) : CData(shortName.c_str(), nullptr) {}

CDataInstantiable::~CDataInstantiable() = default;
