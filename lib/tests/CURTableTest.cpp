/*
 * Tests how a table of response identifiers takes in, hands out and serialises ComParam values.
 * Every test runs on one fixture that supplies the ComParam data and the link's references, and
 * CURTable objects are built from pointers to both. Input records come from a heap builder or from
 * stack structures. Results are mostly compared after an export flattened into plain rows, so two
 * tables count as equal when they export the same rows. Exported memory belongs to the test, which
 * frees it through a guard, DestroyItem, or FreeUniqueRespData followed by delete.
 */
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/tests/DataFixture.h"

namespace {

using vormtest::DataFixture;
using vormtest::thrownStatus;
// The link's references of class UNIQUE_ID on the fixture's CAN resource: indexes 20 and 38.
class UridFixture : public DataFixture {
protected:
    // Fills link in the body because the references come from data. The loop binds by reference so
    // that each ref can be moved out of the temporary map into link.
    UridFixture() : data(nullptr, nullptr) {
        CComParamRefSet::Map refs;
        data.GetComParamRefs(10, PDU_PC_UNIQUE_ID, false, refs);
        for (auto& [index, ref] : refs) link.Insert(index, std::move(ref));
    }
    // Declared before link, so it is constructed first and destroyed last. Tables receive the
    // addresses of both members, and as locals of a test they are gone before either.
    CData data;
    CComParamRefSet link;
};

struct Param {
    uint32_t id;
    uint32_t value;
};

// A table item as an implementation hands it out (freed with DestroyItem here).
PDU_UNIQUE_RESP_ID_TABLE_ITEM* tableItem(const std::vector<std::pair<uint32_t, std::vector<Param>>>& records) {
    // An empty records list still gives a non-null pUniqueData, since new[] with size zero returns
    // a valid pointer. The "no entries" case thus differs from a null array only in its count.
    auto* item = new PDU_UNIQUE_RESP_ID_TABLE_ITEM{PDU_IT_UNIQUE_RESP_ID_TABLE, static_cast<UNUM32>(records.size()),
                                                   new PDU_ECU_UNIQUE_RESP_DATA[records.size()]()};
    for (std::size_t r = 0; r < records.size(); ++r) {
        const auto& [id, params] = records[r];
        auto& record = item->pUniqueData[r];
        record.UniqueRespIdentifier = id;
        record.NumParamItems = static_cast<UNUM32>(params.size());
        // One zeroed slot more than NumParamItems announces, so a record without ComParams also
        // gets a real array. A null pParams is refused by Assign even with a count of 0.
        record.pParams = new PDU_PARAM_ITEM[params.size() + 1]();
        for (std::size_t p = 0; p < params.size(); ++p)
            record.pParams[p] = {PDU_IT_PARAM, params[p].id, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID,
                                 new UNUM32(params[p].value)};
    }
    return item;
}

// Frees an item at scope exit, also when a fatal ASSERT returns early from a test. Keep one guard
// per item: a copy would destroy the same item twice.
struct ItemGuard {
    // Taking void* lets every item type be passed without a cast at the call. Inside the
    // initialiser, the name in parentheses is the parameter, not the member.
    explicit ItemGuard(void* item) : item(static_cast<PDU_ITEM*>(item)) {}
    ~ItemGuard() { DestroyItem(item); }
    PDU_ITEM* item;
};

// Flattens an export into one row per record: the identifier, then ComParam ids and values in
// turn. A record 0x7E8 with 120 = 0x7E0 and 123 = 0x7E8 becomes {0x7E8, {120, 0x7E0, 123, 0x7E8}}.
// The order of records and ComParams is kept, so comparisons check it too.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> exported(const CURTable& table) {
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
    EXPECT_EQ(table.Export(&item), 0u);
    ItemGuard guard(item);
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
    EXPECT_EQ(item->ItemType, PDU_IT_UNIQUE_RESP_ID_TABLE);
    for (UNUM32 r = 0; r < item->NumEntries; ++r) {
        const auto& record = item->pUniqueData[r];
        std::vector<uint32_t> values;
        for (UNUM32 p = 0; p < record.NumParamItems; ++p) {
            values.push_back(record.pParams[p].ComParamId);
            // Reads the value as UNUM32 whatever its declared type, so this helper suits only
            // tables whose values are all of that type.
            values.push_back(*static_cast<UNUM32*>(record.pParams[p].pComParamData));
        }
        out.emplace_back(record.UniqueRespIdentifier, values);
    }
    return out;
}

using Rows = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

// The object written through the registry into a buffer of capacity bytes and read back.
std::unique_ptr<BinSerialisable> writtenAndRead(const BinSerialisable& object, uint32_t capacity) {
    // Writer and reader share one buffer, so what was written is directly readable. The capacity
    // must hold the whole form. Callers use the result after these bytes are gone, so the object
    // read must not refer into them.
    std::vector<uint8_t> bytes(capacity);
    Buffer buffer(bytes.data(), capacity);
    BinOutStream writer(buffer);
    writer << object;
    BinInStream reader(buffer);
    BinSerialisable* read = nullptr;
    // Reading into a pointer creates the object from the class id in the stream. The caller owns
    // it and finds its real type with dynamic_cast.
    reader >> read;
    return std::unique_ptr<BinSerialisable>(read);
}

TEST_F(UridFixture, TemplateEntriesAndExport) {
    CURTable table(&link, &data);
    // A table without entries exports its template under PDU_ID_UNDEF, and its row count is 1
    // rather than 0. Index 20 shows up here as ComParam 120 and index 38 as 123.
    EXPECT_EQ(exported(table), (Rows{{PDU_ID_UNDEF, {120, 0x7E0, 123, 0x7E8}}}));
    EXPECT_EQ(table.GetEntry(0), &table.Template());
    EXPECT_EQ(table.GetRowCount(), 1u);
    EXPECT_EQ(table.GetIds(), std::vector<uint32_t>{PDU_ID_UNDEF});

    // AddEntry answers 0 for a new identifier and 1 for one already present. A new entry starts
    // with the template's values, which the export below shows for 0x7E9.
    EXPECT_EQ(table.AddEntry(0x7E9), 0u);
    EXPECT_EQ(table.AddEntry(0x7E8), 0u);
    EXPECT_EQ(table.AddEntry(0x7E9), 1u);
    // The two values are swapped against the template, so an export that mixed up entry and
    // template would show. Index 16 is not among the link's references and is refused.
    ASSERT_TRUE(table.FindEntry(0x7E8)->SetComParam(38, CComParamData(uint32_t{0x7E0})));
    ASSERT_TRUE(table.FindEntry(0x7E8)->SetComParam(20, CComParamData(uint32_t{0x7E8})));
    EXPECT_FALSE(table.FindEntry(0x7E8)->SetComParam(16, CComParamData(uint32_t{1})));
    EXPECT_EQ(exported(table), (Rows{{0x7E9, {120, 0x7E0, 123, 0x7E8}}, {0x7E8, {120, 0x7E8, 123, 0x7E0}}}));
    EXPECT_EQ(table.GetIds(), (std::vector<uint32_t>{0x7E9, 0x7E8}));
    EXPECT_EQ(table.GetEntry(1)->Id(), 0x7E8u);
    // An index past the last entry falls back to the template, although the template no longer
    // counts as a row once there are entries.
    EXPECT_EQ(table.GetEntry(2), &table.Template());
    EXPECT_EQ(table.GetRowCount(), 2u);
    // Lookup by identifier does not reach the template, so PDU_ID_UNDEF stays free for an ordinary
    // entry.
    EXPECT_EQ(table.FindEntry(PDU_ID_UNDEF), nullptr);
    EXPECT_EQ(table.AddEntry(PDU_ID_UNDEF), 0u);  // beside the template
    EXPECT_EQ(table.RemoveEntry(0x123), 1u);
    EXPECT_EQ(table.RemoveEntry(0x7E9), 0u);
    EXPECT_EQ(table.GetIds(), (std::vector<uint32_t>{0x7E8, PDU_ID_UNDEF}));
    table.SetAllModified();
    EXPECT_TRUE(table.FindEntry(0x7E8)->GetComParams().IsModified());
    EXPECT_EQ(table.Export(nullptr), 0x50u);

    PDU_ECU_UNIQUE_RESP_DATA* record = nullptr;
    ASSERT_EQ(table.FindEntry(0x7E8)->Export(&record), 0u);
    EXPECT_EQ(record->NumParamItems, 2u);
    // FreeUniqueRespData releases what the record points to; the record itself needs its own
    // delete.
    FreeUniqueRespData(record);
    delete record;
}

TEST_F(UridFixture, LinkReferenceOutsideItsOwnRangeThrows) {
    auto definition = std::make_shared<const CComParamDef>(120, PDU_PC_UNIQUE_ID, CComParamData(uint32_t{1}),
                                                           CComParamData(uint32_t{10}), CComParamData(uint32_t{20}),
                                                           "CP_CanPhysReqId");
    // Cleared before the reference is built, so that both the range message and the line from
    // CURData come from this test's steps.
    log.clear();
    CComParamRefSet outOfRange;
    // 50 lies above all three numbers of the definition: 1, 10 and 20. Building the reference does
    // not throw here; the table constructor answers with status 0x50.
    outOfRange.Insert(20, std::make_unique<CComParamRef>(definition, "50", nullptr, nullptr));
    EXPECT_EQ(thrownStatus([&] { CURTable table(&outOfRange, &data); }), 0x50u);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().find(" WARN   ") != std::string::npos &&
                lines.back().find(":class CURData:") != std::string::npos &&
                lines.back().ends_with(":CURData::CURData:"))
        << lines.back();
    EXPECT_TRUE(logged(":CComParamRef::CComParamRef:Out of range: CP_CanPhysReqId : 50\n")) << log.text();
}

TEST_F(UridFixture, AssignTakesOverATableOrRefusesItWhole) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::vector<Param>>> records;
        uint32_t status;
        // The rows expected after Assign. An empty list means that the table must still export
        // what it did before, as with the two cases answering 0x50.
        Rows after;
    } cases[] = {
        {"two records",
         {{0x7E9, {{120, 0x7E1}, {123, 0x7E9}}}, {0x7E8, {{123, 0x7E8}}}},
         0,
         {{0x7E9, {120, 0x7E1, 123, 0x7E9}}, {0x7E8, {123, 0x7E8}}}},
        {"fewer ComParams", {{0x7E9, {{123, 0x7EA}}}}, 0, {{0x7E9, {123, 0x7EA}}}},
        {"no entries", {}, 0, {{PDU_ID_UNDEF, {120, 0x7E0, 123, 0x7E8}}}},
        {"repeated identifier", {{0x7E9, {{120, 1}}}, {0x7E9, {{120, 2}}}}, 1, {{0x7E9, {120, 2}}}},
        {"unknown ComParam id", {{0x7E9, {{999, 1}}}}, 0x50, {}},
        {"another link's ComParam", {{0x7E9, {{12, 1}}}}, 0x50, {}},
    };
    // Each case starts from a table holding 0x111, so replacing, merging and refusing give
    // different rows. A record naming only 123 exports only 123, without the template's 120 filled
    // in. The repeated 0x7E9 answers 1 and keeps the later value, 2. An empty item removes 0x111
    // and brings back the template row.
    for (const auto& c : cases) {
        CURTable table(&link, &data);
        table.AddEntry(0x111);
        const Rows before = exported(table);
        auto* item = tableItem(c.records);
        ItemGuard guard(item);
        EXPECT_EQ(table.Assign(item), c.status) << c.what;
        EXPECT_EQ(exported(table), c.after.empty() ? before : c.after) << c.what;
    }
}

TEST_F(UridFixture, BrokenItemsAnswerInvalidParametersWithTheTableUnchanged) {
    UNUM8 bytes[4] = {};
    // The actual length 3 exceeds the maximum 2. The array behind it has four bytes, so the
    // lengths alone make the value invalid.
    PDU_PARAM_BYTEFIELD_DATA tooLong{2, 3, bytes};
    PDU_PARAM_STRUCT_SESS_TIMING timing{};
    PDU_PARAM_STRUCTFIELD_DATA badStruct{static_cast<T_PDU_CPST>(3), 1, 1, &timing};
    UNUM32 value = 0x7E9;
    // Each element has one defect: a field longer than its maximum, struct type 3, an id that is
    // not known, the wrong ComParam class, and the wrong item type.
    const PDU_PARAM_ITEM broken[] = {
        {PDU_IT_PARAM, 120, PDU_PT_BYTEFIELD, PDU_PC_UNIQUE_ID, &tooLong},
        {PDU_IT_PARAM, 120, PDU_PT_STRUCTFIELD, PDU_PC_UNIQUE_ID, &badStruct},
        {PDU_IT_PARAM, 4242, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &value},
        {PDU_IT_PARAM, 120, PDU_PT_UNUM32, PDU_PC_COM, &value},
        {PDU_IT_RESULT, 120, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &value},
    };
    CURTable table(&link, &data);
    table.AddEntry(0x7E8);
    const Rows before = exported(table);
    for (const auto& param : broken) {
        // The broken ComParam comes second in the second record, behind valid ones. An Assign that
        // applied records while still checking them would leave 0x7E8 changed. The first record
        // counts only one ComParam, so it never includes the broken one.
        PDU_PARAM_ITEM params[2] = {{PDU_IT_PARAM, 123, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &value}, param};
        PDU_ECU_UNIQUE_RESP_DATA records[2] = {{0x7E8, 1, params}, {0x7E9, 2, params}};
        PDU_UNIQUE_RESP_ID_TABLE_ITEM item{PDU_IT_UNIQUE_RESP_ID_TABLE, 2, records};
        EXPECT_EQ(table.Assign(&item), 0x50u) << param.ComParamId;
        EXPECT_EQ(exported(table), before);
    }
    PDU_ECU_UNIQUE_RESP_DATA nullParams{0x7E8, 0, nullptr};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM item{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &nullParams};
    EXPECT_EQ(table.Assign(&item), 0x50u);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM noRecords{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, nullptr};
    EXPECT_EQ(table.Assign(&noRecords), 0x50u);
    // A table item with no records is otherwise accepted with 0, so here the item type alone
    // causes the refusal.
    PDU_UNIQUE_RESP_ID_TABLE_ITEM wrongType{PDU_IT_RSC_ID, 0, nullptr};
    EXPECT_EQ(table.Assign(&wrongType), 0x50u);
    EXPECT_EQ(table.Assign(nullptr), 0x50u);
    EXPECT_EQ(exported(table), before);
}

TEST_F(UridFixture, SerialisedFormsRoundTrip) {
    CURDataItem empty;
    empty.MutableComParams();
    CURDataItem twelve;
    {
        // The body of an item: identifier 0x12, then a ComParam count of 0, each as four bytes
        // with the highest first. The class id 0x193 goes in front.
        std::vector<uint8_t> area{0, 0, 0, 0x12, 0, 0, 0, 0};
        std::vector<uint8_t> framed{0, 0, 1, 0x93};
        framed.insert(framed.end(), area.begin(), area.end());
        Buffer buffer(framed.data(), static_cast<uint32_t>(framed.size()));
        // Marks the bytes already in the array as written; the stream reads only what the buffer
        // counts as filled.
        buffer.SkipIn(static_cast<uint32_t>(framed.size()));
        BinInStream in(buffer);
        in >> static_cast<BinSerialisable&>(twelve);
        EXPECT_EQ(twelve.Id(), 0x12u);
    }
    CURTableData single;
    single.Items().push_back(twelve);
    std::vector<uint8_t> area(256);
    Buffer buffer(area.data(), 256);
    BinOutStream out(buffer);
    out << single;
    // Twenty bytes: the table's class id 0x194 and its count 1, then the item with its own class
    // id 0x193, identifier 0x12 and count 0.
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + buffer.Size()),
              (std::vector<uint8_t>{0, 0, 1, 0x94, 0, 0, 0, 1, 0, 0, 1, 0x93, 0, 0, 0, 0x12, 0, 0, 0, 0}));
    // Moves the buffer back to the start, so that Size covers just the next object: 12 bytes, with
    // 0xFFFFFFFE as the identifier of a default item.
    buffer.Reset();
    out << empty;
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + buffer.Size()),
              (std::vector<uint8_t>{0, 0, 1, 0x93, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}));

    // A table's value form round-trips through the registry and builds the same table.
    CURTable table(&link, &data);
    table.AddEntry(0x7E9);
    table.AddEntry(0x7E8);
    table.FindEntry(0x7E8)->SetComParam(20, CComParamData(uint32_t{0x7E8}));
    CURTableData form;
    form = table;
    EXPECT_EQ(form.GetCount(), 2u);
    const std::unique_ptr<BinSerialisable> owned = writtenAndRead(form, 4096);
    auto* back = dynamic_cast<CURTableData*>(owned.get());
    ASSERT_NE(back, nullptr);
    CURTable rebuilt(*back, &link, &data);
    EXPECT_EQ(exported(rebuilt), exported(table));
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
    // The value form keys its ComParams by index, so it needs data to get back to ids and
    // definitions. Assigning the exported item to another form brings id 120 back under index 20.
    ASSERT_EQ(back->Export(&item, &data), 0u);
    EXPECT_EQ(item->NumEntries, 2u);
    EXPECT_EQ(item->pUniqueData[1].NumParamItems, 2u);
    CURTableData fromItem;
    EXPECT_EQ(fromItem.Assign(*item, &data), 0u);
    EXPECT_EQ(fromItem.GetItem(1).GetComParams().at(20).Scalar(), 0x7E8u);
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(item)), 0u);

    // An empty table gives one item for the template.
    CURTable none(&link, &data);
    // The form held two items until now, so a count of 1 also shows that assignment replaces the
    // old items.
    form = none;
    ASSERT_EQ(form.GetCount(), 1u);
    EXPECT_EQ(form.GetItem(0).Id(), PDU_ID_UNDEF);
}

TEST_F(UridFixture, CountsShrinkOrGrowAndHostileStreamsStayBounded) {
    // Returns the text of an overflow_error, or an empty string when reading succeeds. Other
    // exceptions pass through and fail the test, so an attempt to allocate for a huge announced
    // count would not go unnoticed.
    auto readInto = [](CURTableData& table, std::vector<uint8_t> bytes) {
        Buffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        buffer.SkipIn(static_cast<uint32_t>(bytes.size()));
        BinInStream in(buffer);
        try {
            in >> static_cast<BinSerialisable&>(table);
        } catch (const std::overflow_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    CURTableData table;
    table.Items().resize(3);
    // Three items shrink to the one announced. The item's class id 0x11111111 is skipped, and
    // identifier 7 with no ComParams follows.
    EXPECT_EQ(readInto(table, {0, 0, 1, 0x94, 0, 0, 0, 1, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 7, 0, 0, 0, 0}), "");
    EXPECT_EQ(table.GetCount(), 1u);  // foreign class id read over
    EXPECT_EQ(table.GetItem(0).Id(), 7u);
    EXPECT_EQ(readInto(table, {0, 0, 1, 0x94, 0, 0, 0, 2,    0, 0, 1, 0x93, 0, 0, 0, 8,
                               0, 0, 0, 0,    0, 0, 1, 0x93, 0, 0, 0, 9,    0, 0, 0, 0}),
              "");
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.GetItem(1).Id(), 9u);
    // The count announces 0xFFFFFFFF items, but only four bytes follow, less than one item needs.
    // Reading has to end with the buffer's own error.
    EXPECT_EQ(readInto(table, {0, 0, 1, 0x94, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
              "Buffer Not Enough  Or Empty (CheckOut)");
    CURDataItem item;
    Buffer none(nullptr, 0);
    // The same for the ComParam count of a single item: 0xFFFFFFFF announced, with four bytes
    // behind it.
    std::vector<uint8_t> hostile{0, 0, 1, 0x93, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1};
    Buffer buffer(hostile.data(), static_cast<uint32_t>(hostile.size()));
    buffer.SkipIn(static_cast<uint32_t>(hostile.size()));
    BinInStream in(buffer);
    EXPECT_EQ(vormtest::failureOf([&] { in >> static_cast<BinSerialisable&>(item); }),
              "Buffer Not Enough  Or Empty (CheckOut)");
}

TEST_F(UridFixture, ItemsFromRecordsKeepUnknownIdsAndExportOnlyKnownValues) {
    UNUM32 a = 1, b = 2;
    PDU_PARAM_ITEM params[] = {{PDU_IT_PARAM, 120, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &a},
                               {PDU_IT_PARAM, 4242, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &b}};
    PDU_ECU_UNIQUE_RESP_DATA record{0x55, 2, params};
    CURDataItem item(record, &data);
    EXPECT_EQ(item.GetComParams().size(), 2u);
    // Building an item from a record keeps the unknown id 4242 under the key PDU_ID_UNDEF, where a
    // table's Assign would refuse it. Export then leaves it out, so one of the two ComParams
    // remains.
    EXPECT_EQ(item.GetComParams().at(PDU_ID_UNDEF).Scalar(), 2u);
    PDU_ECU_UNIQUE_RESP_DATA* exportedRecord = nullptr;
    ASSERT_EQ(item.Export(&exportedRecord, &data), 0u);
    EXPECT_EQ(exportedRecord->NumParamItems, 1u);
    EXPECT_EQ(exportedRecord->pParams[0].ComParamId, 120u);
    FreeUniqueRespData(exportedRecord);
    delete exportedRecord;
    EXPECT_EQ(item.Export(nullptr, &data), 0x50u);

    CURDataItem emptyValues;
    // A null text gives a ComParam that has a type but no value. Export skips it and still answers
    // 0, with a record of no ComParams.
    emptyValues.MutableComParams()[20] = CComParamData(PDU_PT_UNUM32, static_cast<const char*>(nullptr));
    ASSERT_EQ(emptyValues.Export(&exportedRecord, &data), 0u);
    EXPECT_EQ(exportedRecord->NumParamItems, 0u);
    FreeUniqueRespData(exportedRecord);
    delete exportedRecord;
}

}  // namespace

TEST_F(UridFixture, ExportRefusesAValueOfAnotherTypeThanItsDefinition) {
    struct Case {
        uint32_t comParamId;
        CComParamData value;
    };
    const std::vector<Case> cases{
        {36, CComParamData(uint8_t{7})},                                    // UNUM8 under BYTEFIELD
        {111, CComParamData(PDU_PT_BYTEFIELD, "4 2 1 2")},                  // BYTEFIELD under UNUM8
        {120, CComParamData(int16_t{-2})},                                  // SNUM16 under UNUM32
        {402, CComParamData(PDU_PT_STRUCTFIELD, "2 1 1 1 2 3 4 5 6")},     // STRUCTFIELD under LONGFIELD
    };
    for (const Case& c : cases) {
        CURDataItem item;
        // ComParam 172 goes along so that the refused value is not alone. The out pointer must
        // stay null even if 172 was converted first.
        item.MutableComParams().emplace(data.GetComParamIndex(172), CComParamData(uint16_t{0x55}));
        item.MutableComParams().emplace(data.GetComParamIndex(c.comParamId), c.value);
        PDU_ECU_UNIQUE_RESP_DATA* record = nullptr;
        EXPECT_EQ(item.Export(&record, &data), 0x50u) << c.comParamId;
        EXPECT_EQ(record, nullptr);
        // One bad item makes the export of the whole table fail, again without handing out
        // anything.
        CURTableData table;
        table.Items().push_back(item);
        PDU_UNIQUE_RESP_ID_TABLE_ITEM* tableItem = nullptr;
        EXPECT_EQ(table.Export(&tableItem, &data), 0x50u) << c.comParamId;
        EXPECT_EQ(tableItem, nullptr);
    }
    // The same values under definitions of their own type export and free cleanly.
    CURDataItem item;
    item.MutableComParams()[data.GetComParamIndex(111)] = CComParamData(uint8_t{7});
    // The text lists the maximum length 4, the actual length 2, then the two bytes 1 and 2.
    item.MutableComParams()[data.GetComParamIndex(36)] = CComParamData(PDU_PT_BYTEFIELD, "4 2 1 2");
    PDU_ECU_UNIQUE_RESP_DATA* record = nullptr;
    ASSERT_EQ(item.Export(&record, &data), 0u);
    EXPECT_EQ(record->NumParamItems, 2u);
    FreeUniqueRespData(record);
    delete record;
}

TEST_F(UridFixture, ExportedArraysHoldOnlyWhatWasRead) {
    // Values announcing the largest maximum with two elements, as a stream or a record may.
    CURDataItem item;
    // If arrays were sized by the announced maximum, each item would take 1 MiB for the bytes and
    // 4 MiB for the longs, so the 64 items below would need 320 MiB. The struct field has its type
    // 2 in front, then the maximum and an actual count of 0.
    item.MutableComParams()[data.GetComParamIndex(36)] = CComParamData(PDU_PT_BYTEFIELD, "1048576 2 1 2");
    item.MutableComParams()[data.GetComParamIndex(402)] = CComParamData(PDU_PT_LONGFIELD, "1048576 2 5 6");
    item.MutableComParams()[data.GetComParamIndex(103)] = CComParamData(PDU_PT_STRUCTFIELD, "2 1048576 0");
    CURTableData table;
    for (int i = 0; i < 64; ++i) table.Items().push_back(item);
    // The trip through the stream shows that the announced maximum survives reading, although only
    // the actual elements are present.
    const std::unique_ptr<BinSerialisable> owned = writtenAndRead(table, 1 << 16);
    auto* back = dynamic_cast<CURTableData*>(owned.get());
    ASSERT_NE(back, nullptr);

    PDU_UNIQUE_RESP_ID_TABLE_ITEM* exported = nullptr;
    ASSERT_EQ(back->Export(&exported, &data), 0u);
    ItemGuard guard(exported);
    ASSERT_EQ(exported->NumEntries, 64u);
    for (UNUM32 r = 0; r < exported->NumEntries; ++r) {
        const PDU_ECU_UNIQUE_RESP_DATA& record = exported->pUniqueData[r];
        ASSERT_EQ(record.NumParamItems, 3u);
        for (UNUM32 p = 0; p < record.NumParamItems; ++p) {
            const PDU_PARAM_ITEM& param = record.pParams[p];
            // Chosen by data type rather than position, so the order of ComParams in a record does
            // not matter here. The last branch takes the struct field.
            if (param.ComParamDataType == PDU_PT_BYTEFIELD) {
                const auto* field = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(param.pComParamData);
                EXPECT_EQ(field->ParamMaxLen, 1u << 20);
                ASSERT_EQ(field->ParamActLen, 2u);
                EXPECT_EQ(field->pDataArray[1], 2u);
                // malloc_usable_size reports the real block, which may be larger than requested,
                // hence a loose bound instead of exactly 2 bytes. It needs a pointer to the start
                // of a block from malloc.
                EXPECT_LT(malloc_usable_size(field->pDataArray), 4096u);
            } else if (param.ComParamDataType == PDU_PT_LONGFIELD) {
                const auto* field = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(param.pComParamData);
                EXPECT_EQ(field->ParamMaxLen, 1u << 20);
                ASSERT_EQ(field->ParamActLen, 2u);
                EXPECT_EQ(field->pDataArray[1], 6u);
                EXPECT_LT(malloc_usable_size(field->pDataArray), 4096u);
            } else {
                const auto* field = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(param.pComParamData);
                EXPECT_EQ(field->ParamMaxEntries, 1u << 20);
                EXPECT_EQ(field->ParamActEntries, 0u);
                // With no actual entries there is no array at all, while the announced maximum is
                // still reported.
                EXPECT_EQ(field->pStructArray, nullptr);
            }
        }
    }
}
