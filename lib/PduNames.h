#pragma once
// Read-only tables from D-PDU API numbers to their ISO 22900-2 names, and the ComParam name table
// whose row numbers (0 to 172) are the data model's ComParam indexes.
#include <cstdint>
#include <map>
#include <string>

using PduNameTable = std::map<uint32_t, const char*>;

extern const PduNameTable PDUParamClassNames;
extern const PduNameTable PDUComPrimitiveTypeNames;
extern const PduNameTable PDUErrorEventNames;
extern const PduNameTable PDUStatusNames;
extern const PduNameTable PDUEventNames;
extern const PduNameTable PDUFilterNames;
extern const PduNameTable PDUInfoNames;
extern const PduNameTable PDUItemTypeNames;
extern const PduNameTable PDUObjectTypeNames;
extern const PduNameTable PDUStateNames;
extern const PduNameTable PDUParamTypeNames;
extern const PduNameTable ComParamNameMap;

// The name of value, or null when the table has no such row.
const char* PduName(const PduNameTable& table, uint32_t value);
// The name of value, or "" when the table has no such row.
std::string PduNameText(const PduNameTable& table, uint32_t value);
// The ComParam index of a short name (exact, case-sensitive), or PDU_ID_UNDEF.
uint32_t ComParamIndexFromName(const std::string& shortName);
