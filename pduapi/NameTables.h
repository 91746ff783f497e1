#pragma once
// Names of the D-PDU API's numbers for the trace, and the texts naming the set bits of flag
// bytes and masks. A value a table lacks gives "Undefined Code" ("Undefined Error Code" for
// statuses).
#include <cstdint>
#include <string>

#include "outside/pdu/pdu_api.h"

namespace zorvpdu {

const char* statusName(uint32_t status);
const char* objectTypeName(uint32_t type);
const char* itemTypeName(uint32_t type);
const char* paramTypeName(uint32_t type);
const char* paramClassName(uint32_t paramClass);
const char* stateName(uint32_t state);
const char* infoCodeName(uint32_t code);
const char* errorEventName(uint32_t code);
const char* eventName(uint32_t event);
const char* copTypeName(uint32_t type);
const char* filterTypeName(uint32_t type);
const char* queueModeName(uint32_t mode);
const char* preselectionModeName(uint32_t mode);
const char* combinationModeName(uint32_t mode);
const char* entityTypeName(uint32_t type);

// The pieces naming the set bits, in table order, each in its format (" %s" and the like).
std::string createFlagNames(const PDU_FLAG_DATA& flags);
std::string txFlagNames(const PDU_FLAG_DATA& flags);
std::string rxFlagNames(const PDU_FLAG_DATA& flags);
std::string lockMaskNames(uint32_t mask);
std::string resourceStatusWords(uint32_t status);

}  // namespace zorvpdu
