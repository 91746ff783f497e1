#pragma once
// Freeing of D-PDU API items that this library builds, and small time and text helpers.
//
// Allocation convention of items built here (DestroyItem relies on it):
//   - the item record: new T (single object);
//   - arrays of records, the data blocks of the IO items 0x1000-0x1002, 0x1802, 0x1803 and of
//     PDU_IT_RESULT: new T[n] of the record type;
//   - the data of PDU_IT_STATUS, PDU_IT_ERROR, PDU_IT_INFO: new T;
//   - a parameter value: new of the scalar or of the BYTEFIELD/LONGFIELD/STRUCTFIELD record, whose
//     element array is new T[n];
//   - the vendor strings of PDU_MODULE_DATA: malloc (freed with free).
// Items an implementation returns go back to its PDUDestroyItem, never here.
#include <cstdint>
#include <ctime>
#include <string>

#include "lib/PduNames.h"
#include "outside/pdu/pdu_api.h"

// Frees the item's owned parts by item type, then the item. 0x50 for null, else 0. Data of
// input-only and unknown types stays the caller's.
uint32_t DestroyItem(PDU_ITEM* item);
// Frees the parameter value by data type; the item itself stays. 0x50 for null, else 0.
uint32_t FreeParamData(PDU_PARAM_ITEM* item);
// Frees the record's parameters and their array; the record itself stays. 0x50 for null, else 0.
uint32_t FreeUniqueRespData(PDU_ECU_UNIQUE_RESP_DATA* record);

void AddMicroseconds(const timespec& base, uint32_t microseconds, timespec& out);
long long ElapsedMicroseconds(const timespec& earlier, const timespec& later);
uint64_t UptimeSeconds();
// "{<pointer>} <text> @ <seconds>.<microseconds>" on standard error.
void TraceTime(const std::string& text, const void* object);
std::string ValueName(const PduNameTable& table, uint32_t value);
std::string UnsignedText(uint32_t value);
// Date text as the compiler's __DATE__ ("Dec 31 2013"); the month at monthPos.
int MonthFromDate(const char* date, int monthPos);
uint8_t WeekFromDate(const char* date, int monthPos, int dayPos);
