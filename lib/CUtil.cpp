/*
 * Releases the heap records handed out as D-PDU API items and offers small helpers for time
 * arithmetic, tracing, number text and build dates. DestroyItem looks at the item type and passes
 * the item to a routine that casts it to its real record, frees what it points to and then the
 * record. FreeUniqueRespData and FreeParamData free contents only, so they also serve elements
 * inside arrays. Allocation and release must agree on type and form throughout: new with delete,
 * new[] with delete[], malloc with free.
 */
#include "lib/CUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "lib/CLog.h"

namespace {

// Deleting through a void pointer is undefined, so the caller names the element type, which must
// be the one used with new[]. A null pointer is fine.
template <class Record>
void deleteArrayOf(void* data) {
    delete[] static_cast<Record*>(data);
}

// The cast restores the type the record was allocated with; the generic PDU_ITEM has another size
// and must not be deleted directly.
template <class Record>
void deleteRecord(PDU_ITEM* item) {
    delete reinterpret_cast<Record*>(item);
}

void freeDataItem(PDU_ITEM* item) {
    auto* data = reinterpret_cast<PDU_DATA_ITEM*>(item);
    switch (item->ItemType) {
        case PDU_IT_IO_UNUM32:
            deleteArrayOf<UNUM32>(data->pData);
            break;
        case PDU_IT_IO_PROG_VOLTAGE:
            deleteArrayOf<PDU_IO_PROG_VOLTAGE_DATA>(data->pData);
            break;
        case PDU_IT_IO_BYTEARRAY:
            deleteArrayOf<PDU_IO_BYTEARRAY_DATA>(data->pData);
            break;
        case PDU_IT_IO_ENTITY_ADDRESS:
            deleteArrayOf<PDU_IO_ENTITY_ADDRESS_DATA>(data->pData);
            break;
        case PDU_IT_IO_ENTITY_STATUS:
            deleteArrayOf<PDU_IO_ENTITY_STATUS_DATA>(data->pData);
            break;
        // For other types pData is left alone and only the item is released. The input-only types
        // sent here by DestroyItem take this path.
        default:
            break;
    }
    deleteRecord<PDU_DATA_ITEM>(item);
}

void freeEventItem(PDU_ITEM* item) {
    auto* event = reinterpret_cast<PDU_EVENT_ITEM*>(item);
    switch (item->ItemType) {
        case PDU_IT_RESULT:
            // Result data is released as an array, while status, error and info data are single
            // objects. Code that creates events must allocate them accordingly.
            deleteArrayOf<PDU_RESULT_DATA>(event->pData);
            break;
        case PDU_IT_STATUS:
            delete static_cast<T_PDU_STATUS*>(event->pData);
            break;
        case PDU_IT_ERROR:
            delete static_cast<PDU_ERROR_DATA*>(event->pData);
            break;
        case PDU_IT_INFO:
            delete static_cast<PDU_INFO_DATA*>(event->pData);
            break;
        default:
            break;
    }
    deleteRecord<PDU_EVENT_ITEM>(item);
}

void freeResourceIds(PDU_ITEM* item) {
    auto* ids = reinterpret_cast<PDU_RSC_ID_ITEM*>(item);
    if (ids->NumModules != 0 && ids->pResourceIdDataItem) {
        // The inner arrays go first, because their pointers live in the outer array.
        for (UNUM32 i = 0; i < ids->NumModules; ++i) delete[] ids->pResourceIdDataItem[i].pResourceIdArray;
        delete[] ids->pResourceIdDataItem;
    }
    deleteRecord<PDU_RSC_ID_ITEM>(item);
}

void freeConflicts(PDU_ITEM* item) {
    auto* conflicts = reinterpret_cast<PDU_RSC_CONFLICT_ITEM*>(item);
    if (conflicts->NumEntries != 0) delete[] conflicts->pRscConflictData;
    deleteRecord<PDU_RSC_CONFLICT_ITEM>(item);
}

void freeModules(PDU_ITEM* item) {
    auto* modules = reinterpret_cast<PDU_MODULE_ITEM*>(item);
    if (modules->NumEntries != 0 && modules->pModuleData) {
        for (UNUM32 i = 0; i < modules->NumEntries; ++i) {
            // The two strings are released with free, so they must come from malloc or strdup,
            // although the array around them comes from new[].
            std::free(modules->pModuleData[i].pVendorModuleName);
            std::free(modules->pModuleData[i].pVendorAdditionalInfo);
        }
        delete[] modules->pModuleData;
    }
    deleteRecord<PDU_MODULE_ITEM>(item);
}

void freeUniqueRespIds(PDU_ITEM* item) {
    auto* table = reinterpret_cast<PDU_UNIQUE_RESP_ID_TABLE_ITEM*>(item);
    if (table->pUniqueData) {
        // Each record's parameters must be freed while the array still exists. The records are
        // array elements, so they go together with the delete[] below.
        for (UNUM32 i = 0; i < table->NumEntries; ++i) FreeUniqueRespData(&table->pUniqueData[i]);
    }
    delete[] table->pUniqueData;
    deleteRecord<PDU_UNIQUE_RESP_ID_TABLE_ITEM>(item);
}

}  // namespace

// Takes ownership of the item, which must not be used afterwards. Null gives 0x50; every other
// item, even one of unknown type, gives 0.
uint32_t DestroyItem(PDU_ITEM* item) {
    if (CLog::LevelsAvailable() && CLog::GetLevel(CLog::APP) >= CLog::DEBUG)
        CLOG_LINE(CLog::DEBUG, CLog::APP, __FILE__) << "pItem=" << static_cast<const void*>(item);
    if (!item) return PDU_ERR_INVALID_PARAMETERS;

    switch (item->ItemType) {
        case PDU_IT_IO_UNUM32:
        case PDU_IT_IO_PROG_VOLTAGE:
        case PDU_IT_IO_BYTEARRAY:
        case PDU_IT_IO_ENTITY_ADDRESS:
        case PDU_IT_IO_ENTITY_STATUS:
            freeDataItem(item);
            break;
        case PDU_IT_IO_FILTER:
        case PDU_IT_IO_EVENT_QUEUE_PROPERTY:
        case PDU_IT_IO_VEHICLE_ID_REQUEST:
        case PDU_IT_IO_ETH_SWITCH_STATE:
            CLOG_FILE(CLog::DEBUG, CLog::APP)
                << "Attempt to delete input only. Type=" << PduNameText(PDUItemTypeNames, item->ItemType);
            freeDataItem(item);
            break;
        case PDU_IT_RSC_STATUS:
            CLOG_FILE(CLog::DEBUG, CLog::APP) << "Attempt to delete input only status";
            deleteRecord<PDU_RSC_STATUS_ITEM>(item);
            break;
        case PDU_IT_PARAM:
            // The value is freed before the item, since the item holds the only pointer used to
            // reach it.
            FreeParamData(reinterpret_cast<PDU_PARAM_ITEM*>(item));
            deleteRecord<PDU_PARAM_ITEM>(item);
            break;
        case PDU_IT_RESULT:
        case PDU_IT_STATUS:
        case PDU_IT_ERROR:
        case PDU_IT_INFO:
            freeEventItem(item);
            break;
        case PDU_IT_RSC_ID:
            freeResourceIds(item);
            break;
        case PDU_IT_RSC_CONFLICT:
            freeConflicts(item);
            break;
        case PDU_IT_MODULE_ID:
            freeModules(item);
            break;
        case PDU_IT_UNIQUE_RESP_ID_TABLE:
            freeUniqueRespIds(item);
            break;
        default:
            if (CLog::LevelsAvailable() && CLog::GetLevel(CLog::APP) >= CLog::INFO)
                CLOG_LINE(CLog::INFO, CLog::APP, __FILE__) << "UNKNOWN Type=" << static_cast<uint32_t>(item->ItemType);
            // The record type is unknown: release the storage without a size.
            ::operator delete(static_cast<void*>(item));
            break;
    }
    return PDU_STATUS_NOERROR;
}

// Leaves the record itself to the caller, as it may be a single object or an element of a table's
// array.
uint32_t FreeUniqueRespData(PDU_ECU_UNIQUE_RESP_DATA* record) {
    if (!record) return PDU_ERR_INVALID_PARAMETERS;
    if (record->pParams)
        for (UNUM32 p = 0; p < record->NumParamItems; ++p) FreeParamData(&record->pParams[p]);
    delete[] record->pParams;
    // Clearing the pointer makes a second call do nothing, even though NumParamItems keeps its old
    // count.
    record->pParams = nullptr;
    return PDU_STATUS_NOERROR;
}

// ComParamDataType decides the type to delete, so it must still be the one the value was allocated
// under. The item stays, with its data pointer cleared so that a repeated call is harmless.
uint32_t FreeParamData(PDU_PARAM_ITEM* item) {
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    void* data = item->pComParamData;
    switch (item->ComParamDataType) {
        case PDU_PT_UNUM8:
            delete static_cast<UNUM8*>(data);
            break;
        case PDU_PT_SNUM8:
            delete static_cast<SNUM8*>(data);
            break;
        case PDU_PT_UNUM16:
            delete static_cast<UNUM16*>(data);
            break;
        case PDU_PT_SNUM16:
            delete static_cast<SNUM16*>(data);
            break;
        case PDU_PT_UNUM32:
            delete static_cast<UNUM32*>(data);
            break;
        case PDU_PT_SNUM32:
            delete static_cast<SNUM32*>(data);
            break;
        case PDU_PT_BYTEFIELD: {
            auto* field = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(data);
            // The null test guards the access to the member; the delete of the field itself would
            // accept null.
            if (field) delete[] field->pDataArray;
            delete field;
            break;
        }
        case PDU_PT_LONGFIELD: {
            auto* field = static_cast<PDU_PARAM_LONGFIELD_DATA*>(data);
            if (field) delete[] field->pDataArray;
            delete field;
            break;
        }
        case PDU_PT_STRUCTFIELD: {
            auto* field = static_cast<PDU_PARAM_STRUCTFIELD_DATA*>(data);
            if (field) {
                // Any struct type other than access timing is released as session timing, so a
                // further struct type needs its own branch here.
                if (field->ComParamStructType == PDU_CPST_ACCESS_TIMING)
                    delete[] static_cast<PDU_PARAM_STRUCT_ACCESS_TIMING*>(field->pStructArray);
                else
                    delete[] static_cast<PDU_PARAM_STRUCT_SESS_TIMING*>(field->pStructArray);
            }
            delete field;
            break;
        }
        default:
            // For an unknown type nothing is freed and the pointer is left in place.
            return PDU_STATUS_NOERROR;
    }
    item->pComParamData = nullptr;
    return PDU_STATUS_NOERROR;
}

void AddMicroseconds(const timespec& base, uint32_t microseconds, timespec& out) {
    out.tv_sec = base.tv_sec;
    // The LL factor forces 64-bit arithmetic; a 32-bit product would overflow from about 4.3
    // seconds. Adding 1500000 to 10 s and 999999000 ns gives 2499999000 ns, which carries 2 s and
    // ends as 12 s and 499999000 ns.
    long long nanoseconds = static_cast<long long>(base.tv_nsec) + microseconds * 1000LL;
    if (nanoseconds >= 1000000000LL) {
        out.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
        nanoseconds %= 1000000000LL;
    }
    out.tv_nsec = static_cast<long>(nanoseconds);
}

// The nanosecond part may be negative and then offsets the seconds: from 1.9 s to 3.1 s is 2000000
// - 800000 = 1200000. The result is negative when later precedes earlier.
long long ElapsedMicroseconds(const timespec& earlier, const timespec& later) {
    return (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1000000LL +
           (static_cast<long long>(later.tv_nsec) - earlier.tv_nsec) / 1000;
}

namespace {
// CLOCK_BOOTTIME keeps counting during suspend and does not jump when the wall clock is set.
uint64_t tickMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}
}  // namespace

uint64_t UptimeSeconds() { return tickMilliseconds() / 1000; }

// The remainder in milliseconds is multiplied by 1000 to fill six decimals, so 12005 ticks print
// as 12.005000.
void TraceTime(const std::string& text, const void* object) {
    const uint64_t ticks = tickMilliseconds();
    std::fprintf(stderr, "{%p} %s @ %llu.%06llu\n", object, text.c_str(), static_cast<unsigned long long>(ticks / 1000),
                 static_cast<unsigned long long>(ticks % 1000 * 1000));
}

// A value without a name in the table is given as its decimal number, so the text is never
// missing.
std::string ValueName(const PduNameTable& table, uint32_t value) {
    const char* name = PduName(table, value);
    return name ? std::string(name) : UnsignedText(value);
}

std::string UnsignedText(uint32_t value) {
    // The largest value, 4294967295, needs ten digits and a terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return text;
}

// Expects an English three-letter month at monthPos, as in __DATE__. The third letter settles most
// months; n is shared by Jan and Jun, r by Mar and Apr, so those look at another letter. An
// unknown letter gives 0.
int MonthFromDate(const char* date, int monthPos) {
    const char* m = date + monthPos;
    switch (m[2]) {
        case 'b':
            return 2;
        case 'c':
            return 12;
        case 'g':
            return 8;
        case 'l':
            return 7;
        case 'n':
            return m[1] == 'a' ? 1 : 6;
        case 'p':
            return 9;
        case 'r':
            return m[0] == 'M' ? 3 : 4;
        case 't':
            return 10;
        case 'v':
            return 11;
        case 'y':
            return 5;
        default:
            std::fputs("Unknown month\n", stderr);
            return 0;
    }
}

uint8_t WeekFromDate(const char* date, int monthPos, int dayPos) {
    // Days before each month in a year without a leap day, indexed from 1; slot 0 serves the
    // unknown month.
    static const int daysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int month = MonthFromDate(date, monthPos);
    const char tens = date[dayPos];
    const char units = date[dayPos + 1];
    // __DATE__ pads a one-digit day with a space, which counts as zero tens.
    const int day = (tens == ' ' ? 0 : tens - '0') * 10 + (units - '0');
    // Counts whole weeks from 0: 15 March gives (59 + 15) / 7 = 10, 1 January gives 0 and 31
    // December 365 / 7 = 52, which fits the byte.
    return static_cast<uint8_t>((daysBefore[month] + day) / 7);
}
