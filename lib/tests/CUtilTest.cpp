/*
 * Exercises the release of heap-built D-PDU items, the lookups between numeric values and names,
 * and a few time and date helpers. Builders assemble items with nested allocations, and the tests
 * hand them to DestroyItem or FreeParamData, then check the returned status and the lines that
 * reach the captured log. Ownership passes with that call, so a heap item is not touched again
 * afterwards. The lookup and helper tests share no state with the fixture and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/CLog.h"
#include "lib/CUtil.h"
#include "lib/PduNames.h"
#include "lib/tests/LogCapture.h"

namespace {

using vormtest::LogCapture;
// Builders of hand-made items under the library's allocation convention.
PDU_PARAM_ITEM param(T_PDU_PT type, uint32_t id = 1) {
    // Returned by value, so the copy carries the only pointer to the payload. Whoever receives it
    // must release that payload exactly once; a type without a case keeps the null pointer.
    PDU_PARAM_ITEM p{PDU_IT_PARAM, id, type, PDU_PC_COM, nullptr};
    switch (type) {
        case PDU_PT_UNUM8:
            p.pComParamData = new UNUM8(1);
            break;
        case PDU_PT_SNUM8:
            p.pComParamData = new SNUM8(-1);
            break;
        case PDU_PT_UNUM16:
            p.pComParamData = new UNUM16(2);
            break;
        case PDU_PT_SNUM16:
            p.pComParamData = new SNUM16(-2);
            break;
        case PDU_PT_UNUM32:
            p.pComParamData = new UNUM32(3);
            break;
        case PDU_PT_SNUM32:
            p.pComParamData = new SNUM32(-3);
            break;
        case PDU_PT_BYTEFIELD:
            // Two allocations: the descriptor and its array. The array has four elements, as the
            // first number says, of which two are given values and the rest are zero.
            p.pComParamData = new PDU_PARAM_BYTEFIELD_DATA{4, 2, new UNUM8[4]{1, 2}};
            break;
        case PDU_PT_LONGFIELD:
            p.pComParamData = new PDU_PARAM_LONGFIELD_DATA{3, 3, new UNUM32[3]{1, 2, 3}};
            break;
        case PDU_PT_STRUCTFIELD:
            p.pComParamData =
                new PDU_PARAM_STRUCTFIELD_DATA{PDU_CPST_SESSION_TIMING, 2, 1, new PDU_PARAM_STRUCT_SESS_TIMING[2]{}};
            break;
        default:
            break;
    }
    return p;
}

PDU_ITEM* uridTable() {
    auto* table = new PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, 2, new PDU_ECU_UNIQUE_RESP_DATA[2]};
    // The count beside each array must equal its length, since the release can only learn from it
    // how many parameters hold payloads. The items live inside the array, so they cannot be
    // deleted one by one.
    table->pUniqueData[0] = {0x7E8, 2, new PDU_PARAM_ITEM[2]{param(PDU_PT_BYTEFIELD), param(PDU_PT_UNUM32)}};
    auto* access =
        new PDU_PARAM_STRUCTFIELD_DATA{PDU_CPST_ACCESS_TIMING, 1, 1, new PDU_PARAM_STRUCT_ACCESS_TIMING[1]{}};
    PDU_PARAM_ITEM structured{PDU_IT_PARAM, 2, PDU_PT_STRUCTFIELD, PDU_PC_TIMING, access};
    table->pUniqueData[1] = {0x7E9, 3,
                             new PDU_PARAM_ITEM[3]{param(PDU_PT_STRUCTFIELD), structured, param(PDU_PT_LONGFIELD)}};
    // Every item struct built here starts with its item type, which is what lets a PDU_ITEM
    // pointer stand for all of them.
    return reinterpret_cast<PDU_ITEM*>(table);
}

// strdup allocates with malloc, so such a string has to be released with free and not with delete.
char* text(const char* s) { return ::strdup(s); }

class DestroyItems : public testing::Test {
protected:
    DestroyItems() {
        // Every subsystem gets a level before the table is handed over, because the array has no
        // initialiser. Only APP goes down to DEBUG, so lines of other subsystems below WARN do not
        // disturb the line counts.
        std::fill(std::begin(levels), std::end(levels), CLog::WARN);
        levels[CLog::APP] = CLog::DEBUG;
        CLog::UseLevels(levels);
    }
    LogCapture log;
    int levels[CLog::SubsystemCount];
};

TEST_F(DestroyItems, EveryParameterDataType) {
    for (T_PDU_PT type : {PDU_PT_UNUM8, PDU_PT_SNUM8, PDU_PT_UNUM16, PDU_PT_SNUM16, PDU_PT_UNUM32, PDU_PT_SNUM32,
                          PDU_PT_BYTEFIELD, PDU_PT_LONGFIELD, PDU_PT_STRUCTFIELD}) {
        auto* item = new PDU_PARAM_ITEM(param(type));
        EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(item)), 0u) << type;
    }
    // A type outside the known set with no payload is accepted with 0, while a null item pointer
    // gives 0x50, the value named PDU_ERR_INVALID_PARAMETERS.
    PDU_PARAM_ITEM untyped{PDU_IT_PARAM, 1, static_cast<T_PDU_PT>(0), PDU_PC_COM, nullptr};
    EXPECT_EQ(FreeParamData(&untyped), 0u);
    EXPECT_EQ(FreeParamData(nullptr), 0x50u);
    // This item is on the stack, like one embedded in an array, so FreeParamData may release the
    // payload but never the item itself.
    PDU_PARAM_ITEM inArray = param(PDU_PT_BYTEFIELD);
    EXPECT_EQ(FreeParamData(&inArray), 0u);
}

TEST_F(DestroyItems, TablesResourcesModulesAndEvents) {
    EXPECT_EQ(DestroyItem(uridTable()), 0u);
    // An empty table still owns memory: new with a length of 0 returns a non-null pointer that
    // needs its own delete[].
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(
                  new PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, 0, new PDU_ECU_UNIQUE_RESP_DATA[0]})),
              0u);

    auto* ids = new PDU_RSC_ID_ITEM{PDU_IT_RSC_ID, 3, new PDU_RSC_ID_ITEM_DATA[3]};
    // Entry i owns i + 1 identifiers, so the three nested arrays have lengths 1, 2 and 3 and each
    // needs its own release.
    for (UNUM32 i = 0; i < 3; ++i) ids->pResourceIdDataItem[i] = {i, i + 1, new UNUM32[i + 1]()};
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(ids)), 0u);

    auto* modules = new PDU_MODULE_ITEM{PDU_IT_MODULE_ID, 2, new PDU_MODULE_DATA[2]};
    // Null strings beside a duplicated one: both kinds must pass through the same release.
    modules->pModuleData[0] = {1, 1, nullptr, nullptr, PDU_MODST_AVAIL};
    modules->pModuleData[1] = {1, 2, text("vendor"), nullptr, PDU_MODST_READY};
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(modules)), 0u);

    auto* conflicts = new PDU_RSC_CONFLICT_ITEM{PDU_IT_RSC_CONFLICT, 1, new PDU_RSC_CONFLICT_DATA[1]{}};
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts)), 0u);

    // The payload's type follows the item type. The result is allocated as an array and the other
    // three as single objects, so the matching form of delete differs as well.
    auto* result = new PDU_EVENT_ITEM{PDU_IT_RESULT, 1, nullptr, 0, new PDU_RESULT_DATA[1]{}};
    auto* status = new PDU_EVENT_ITEM{PDU_IT_STATUS, 1, nullptr, 0, new T_PDU_STATUS(PDU_COPST_IDLE)};
    auto* error = new PDU_EVENT_ITEM{PDU_IT_ERROR, 1, nullptr, 0, new PDU_ERROR_DATA{}};
    auto* info = new PDU_EVENT_ITEM{PDU_IT_INFO, 1, nullptr, 0, new PDU_INFO_DATA{}};
    for (auto* event : {result, status, error, info}) EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(event)), 0u);

    auto* voltage = new PDU_DATA_ITEM{PDU_IT_IO_PROG_VOLTAGE, new PDU_IO_PROG_VOLTAGE_DATA[1]{}};
    auto* number = new PDU_DATA_ITEM{PDU_IT_IO_UNUM32, new UNUM32[1]{5}};
    auto* entity = new PDU_DATA_ITEM{PDU_IT_IO_ENTITY_STATUS, new PDU_IO_ENTITY_STATUS_DATA[1]{}};
    for (auto* data : {voltage, number, entity}) EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(data)), 0u);
    // Five single items, four events and three data items make 12; nested parts add no lines of
    // their own.
    EXPECT_EQ(log.lines().size(), 12u);  // one "pItem=" line each
}

TEST_F(DestroyItems, InputOnlyUnknownAndNullItemsAreLogged) {
    PDU_IO_FILTER_LIST filters{};  // input data stays the caller's
    // The item is on the heap but its data is on the stack, so DestroyItem must delete the item
    // alone.
    auto* filter = new PDU_DATA_ITEM{PDU_IT_IO_FILTER, &filters};
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(filter)), 0u);
    auto* status = new PDU_RSC_STATUS_ITEM{PDU_IT_RSC_STATUS, 0, nullptr};
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(status)), 0u);
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(new PDU_DATA_ITEM{static_cast<T_PDU_IT>(0x1804), nullptr})), 0u);
    // Three items with two lines each: the pointer line, then the message about the type.
    EXPECT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(DestroyItem(nullptr), 0x50u);

    const auto lines = log.lines();
    // The null call adds a seventh line. Even indexes hold the pointer lines and 1, 3 and 5 the
    // messages; 0x1804 is printed in decimal as 6148. The size is asserted first because the
    // indexing below depends on it.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].find(":DestroyItem:pItem=0x") != std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(":DestroyItem:Attempt to delete input only. Type=PDU_IT_IO_FILTER")) << lines[1];
    EXPECT_TRUE(lines[3].ends_with(":DestroyItem:Attempt to delete input only status"));
    EXPECT_TRUE(lines[5].ends_with(":DestroyItem:UNKNOWN Type=6148"));
    EXPECT_NE(lines[5].find(" INFO   "), std::string::npos);
    EXPECT_TRUE(lines[6].ends_with(":DestroyItem:pItem=0"));
    EXPECT_NE(lines[1].find("lib/CUtil.cpp:"), std::string::npos);

    // At WARN nothing is written.
    levels[CLog::APP] = CLog::WARN;
    // The level was changed without a second UseLevels call, so this check relies on CLog reading
    // the fixture's array in place. Clearing drops the seven earlier lines, which would otherwise
    // remain in the text.
    log.clear();
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(new PDU_DATA_ITEM{static_cast<T_PDU_IT>(0x1804), nullptr})), 0u);
    EXPECT_EQ(log.text(), "");
}

TEST(NameTables, LookUpsByValueAndByName) {
    EXPECT_EQ(PDUStatusNames.size(), 44u);
    EXPECT_EQ(ComParamNameMap.size(), 173u);
    EXPECT_STREQ(PduName(PDUStatusNames, 0x50), "PDU_ERR_INVALID_PARAMETERS");
    // For a value without a name PduName gives null and PduNameText an empty string; ValueName,
    // tested further down, gives the number in decimal instead.
    EXPECT_EQ(PduName(PDUStatusNames, 0x51), nullptr);
    EXPECT_EQ(PduNameText(PDUStatusNames, 0x51), "");
    EXPECT_STREQ(PduName(PDUStatusNames, 0xBB), "PDU_ERR_DOIP_ROUTING_ACTIVATION_RESPONSE_TIMEOUT");
    EXPECT_STREQ(PduName(ComParamNameMap, 0), "CP_Baudrate");
    EXPECT_STREQ(PduName(ComParamNameMap, 11), "CPM_DWEK_CANCtrlrNotify");
    EXPECT_STREQ(PduName(ComParamNameMap, 172), "CP_IPTransmissionTime");
    EXPECT_EQ(PduName(ComParamNameMap, 173), nullptr);
    EXPECT_STREQ(PduName(PDUStateNames, 0x8063), "PDU_MODST_AVAIL");
    EXPECT_STREQ(PduName(PDUStateNames, 0x8052), "PDU_CLLST_COMM_STARTED");
    EXPECT_STREQ(PduName(PDUItemTypeNames, 0x1803), "PDU_IT_IO_ENTITY_STATUS");
    EXPECT_STREQ(PduName(PDUParamTypeNames, 0x108), "PDU_PT_STRUCTFIELD");
    EXPECT_STREQ(PduName(PDUComPrimitiveTypeNames, 0x8006), "PDU_COPT_RESTORE_PARAM");
    EXPECT_STREQ(PduName(PDUParamClassNames, 6), "PDU_PC_UNIQUE_ID");
    EXPECT_STREQ(PduName(PDUErrorEventNames, 0x109), "PDU_ERR_EVT_RSC_LOCKED");
    EXPECT_STREQ(PduName(PDUEventNames, 0x802), "PDU_EVT_DATA_LOST");
    EXPECT_STREQ(PduName(PDUFilterNames, 0x12), "PDU_FLT_BLOCK_UUDT");
    EXPECT_STREQ(PduName(PDUInfoNames, 0x8072), "PDU_INFO_PHYS_COMPARAM_CHG");
    EXPECT_STREQ(PduName(PDUObjectTypeNames, 0x8026), "PDU_OBJT_RESOURCE");
    EXPECT_EQ(PDUItemTypeNames.size(), 19u);
    EXPECT_EQ(PDUStateNames.size(), 12u);

    // Lookup by name is case-sensitive: "cp_p2max" is not found although "CP_P2Max" is at 138. An
    // empty name is not found either.
    struct Case {
        const char* name;
        uint32_t index;
    } cases[] = {{"CP_P2Max", 138},       {"cp_p2max", PDU_ID_UNDEF},    {"CP_TInil", 72},
                 {"CP_K_L_LineInit", 9},  {"CP_SwCan_HighVoltage", 136}, {"CPM_MAN_P2Max_ID_block", 167},
                 {"CP_CanPhysReqId", 20}, {"CP_CanRespUSDTId", 38},      {"", PDU_ID_UNDEF}};
    for (const auto& c : cases) EXPECT_EQ(ComParamIndexFromName(c.name), c.index) << c.name;
    // The round trip also proves that the names are unique: with a duplicate, one of the two
    // indexes would come back as the other.
    for (uint32_t i = 0; i < 173; ++i) EXPECT_EQ(ComParamIndexFromName(PduName(ComParamNameMap, i)), i);
}

TEST(CUtilFunctions, TimeAndTextHelpers) {
    timespec out{};
    // 1 microsecond is 1000 ns, which fills the second exactly, so the carry must leave 6 s and 0
    // ns rather than 5 s and 1000000000 ns.
    AddMicroseconds({5, 999999000}, 1, out);
    EXPECT_EQ(out.tv_sec, 6);
    EXPECT_EQ(out.tv_nsec, 0);
    AddMicroseconds({1, 500}, 2500000, out);
    EXPECT_EQ(out.tv_sec, 3);
    EXPECT_EQ(out.tv_nsec, 500000500);
    EXPECT_EQ(ElapsedMicroseconds({5, 999999000}, {6, 0}), 1);
    EXPECT_EQ(ElapsedMicroseconds({6, 0}, {5, 999999000}), -1);
    // The difference is 2 s and 1999 ns; the incomplete microsecond is dropped, giving 2000001.
    EXPECT_EQ(ElapsedMicroseconds({1, 0}, {3, 1999}), 2000001);
    // Adding 1 lets an uptime of 0 seconds pass.
    EXPECT_GT(UptimeSeconds() + 1, 0u);

    EXPECT_EQ(ValueName(PDUStatusNames, 0x50), "PDU_ERR_INVALID_PARAMETERS");
    EXPECT_EQ(ValueName(PDUStatusNames, 0x51), "81");
    EXPECT_EQ(UnsignedText(0xFFFFFFFF), "4294967295");

    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) EXPECT_EQ(MonthFromDate((std::string(months[m]) + " 1 2020").c_str(), 0), m + 1);
    // Capture has to start before the unknown month calls, since their messages and the trace line
    // are all checked in one text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MonthFromDate("Xxx 1 2020", 0), 0);
    // The expected weeks here and below equal the day of the year divided by 7, rounded down: 14
    // gives 2 with no days counted for the unknown month, 365 gives 52 and 34 gives 4.
    EXPECT_EQ(WeekFromDate("Xxx 14 2020", 0, 4), 2);
    TraceTime("mark", nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, 22), "Unknown month\nUnknown ");
    // "{(nil)} mark @ <seconds>.<milliseconds>000"
    const std::size_t at = err.find("{(nil)} mark @ ");
    // Stops here if the marker is absent, because adding 15, the marker's length, to npos would
    // wrap round and cut the text at a wrong place.
    ASSERT_NE(at, std::string::npos) << err;
    const std::string time = err.substr(at + 15);
    const std::size_t dot = time.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(time.substr(dot + 1).size(), 7u) << time;  // six digits and the line feed
    EXPECT_TRUE(time.ends_with("000\n")) << time;
    EXPECT_EQ(WeekFromDate("Dec 31 2013", 0, 4), 52);
    EXPECT_EQ(WeekFromDate("Feb  3 2013", 0, 4), 4);
    EXPECT_EQ(WeekFromDate(__DATE__, 0, 4), WeekFromDate(__DATE__, 0, 4));
}

}  // namespace
