/*
 * Checks how a parameter reference lays its own value and limits over a definition, and how sets
 * of references copy and assign. The first tests build definitions by hand and follow a value
 * through range checks, printing and conversion into a parameter item. The set tests then show
 * when the modified flag is raised, cleared or handed on, which decides what an assignment takes.
 * The last tests let a CData model and an XML element supply the references, so defaults,
 * overrides and definition ownership are checked together.
 */
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/CComParamRef.h"
#include "lib/CUtil.h"
#include "lib/tests/DataFixture.h"

namespace {

using vormtest::DataFixture;
using vormtest::thrownStatus;
// All three texts are read as the same type. A null minimum or maximum leaves that side open, and
// the fixed id 12 and timing class are what the item test expects back.
std::shared_ptr<const CComParamDef> definition(uint32_t type, const char* value, const char* minimum,
                                               const char* maximum, const char* name = "CP_P2Max") {
    return std::make_shared<const CComParamDef>(12, PDU_PC_TIMING, CComParamData(type, value),
                                                CComParamData(type, minimum), CComParamData(type, maximum), name);
}

std::string printed(const CComParamRef& ref) {
    std::ostringstream out;
    out << ref;
    return out.str();
}

TEST_F(DataFixture, ReferencesCheckRangesAndSetValues) {
    const auto p2max = definition(PDU_PT_UNUM32, "15", "10", "20");
    // The three null texts mean no own value, minimum or maximum, so everything comes from the
    // definition. A new reference counts as modified even then.
    CComParamRef ref(p2max, nullptr, nullptr, nullptr);
    EXPECT_TRUE(ref.IsModified());
    EXPECT_EQ(ref.GetValue().Scalar(), 15u);  // the default applies
    struct RangeCase {
        uint32_t value;
        bool inRange;
    } ranges[] = {{9, false}, {10, true}, {20, true}, {21, false}};
    // Both limits are inclusive: with 10 to 20, the values 10 and 20 pass while 9 and 21 fail.
    for (const auto& c : ranges) EXPECT_EQ(ref.InRange(CComParamData(c.value)), c.inRange) << c.value;
    // An own minimum replaces the definition's. 11 would pass against 10 but fails against 12.
    CComParamRef ownMinimum(p2max, nullptr, "12", nullptr);
    EXPECT_FALSE(ownMinimum.InRange(CComParamData(uint32_t{11})));
    EXPECT_TRUE(ownMinimum.InRange(CComParamData(uint16_t{1})));  // other types are never ordered

    // Clearing the flag first makes the later checks show what SetValue itself does to it.
    ref.SetModified(false);
    // The second argument turns the range check on. 21 lies above the maximum of 20, so it is
    // refused with 0x50 here and stored by the next call, which skips the check.
    EXPECT_EQ(ref.SetValue(CComParamData(uint32_t{21}), true), 0x50u);
    EXPECT_EQ(ref.SetValue(CComParamData(uint32_t{21}), false), 0u);
    EXPECT_TRUE(ref.IsModified());
    ref.SetModified(false);
    EXPECT_EQ(ref.SetValue(CComParamData(uint32_t{21}), false), 0u);
    EXPECT_FALSE(ref.IsModified());  // the same value changes nothing
    // A value of another type is refused with or without the range check, though 12 would fit the
    // range, and so is an empty value. The stored 21 and the cleared flag must survive all three
    // calls.
    EXPECT_EQ(ref.SetValue(CComParamData(uint16_t{12}), false), 0x50u);
    EXPECT_EQ(ref.SetValue(CComParamData(uint16_t{12}), true), 0x50u);
    EXPECT_EQ(ref.SetValue(CComParamData(), false), 0x50u);
    EXPECT_EQ(ref.GetValue().Scalar(), 21u);
    EXPECT_FALSE(ref.IsModified());

    const auto named = definition(PDU_PT_UNUM32, "15", nullptr, nullptr);
    EXPECT_EQ(printed(CComParamRef(named, "50", nullptr, nullptr)), "CP_P2Max : 50");
    // With an empty name the separator is still printed, so the text starts with a blank.
    EXPECT_EQ(printed(CComParamRef(definition(PDU_PT_UNUM32, "1", nullptr, nullptr, ""), nullptr, nullptr, nullptr)),
              " : 1");
    // An own value outside the limits does not stop construction. It is logged and kept, so
    // GetValue still returns 50.
    CComParamRef outOfRange(p2max, "50", nullptr, nullptr);
    EXPECT_TRUE(logged(":class CComParamRef:")) << log.text();
    EXPECT_TRUE(logged(":CComParamRef::CComParamRef:Out of range: CP_P2Max : 50\n")) << log.text();
    EXPECT_EQ(outOfRange.GetValue().Scalar(), 50u);
}

TEST_F(DataFixture, ArrayLimitsComeFromTheDefaultsMaximumLength) {
    // The first number of the text is the maximum length, the second the actual length, and the
    // bytes follow. A default of "4 1 1" therefore limits other values to a maximum length of 4.
    const auto field = definition(PDU_PT_BYTEFIELD, "4 1 1", nullptr, nullptr);
    CComParamRef ref(field, nullptr, nullptr, nullptr);
    EXPECT_FALSE(ref.InRange(CComParamData(PDU_PT_BYTEFIELD, "5 5 1 2 3 4 5")));
    // The declared maximum is compared, not the bytes in use: 8 exceeds 4 although only two bytes
    // are present.
    EXPECT_FALSE(ref.InRange(CComParamData(PDU_PT_BYTEFIELD, "8 2 1 2")));
    EXPECT_TRUE(ref.InRange(CComParamData(PDU_PT_BYTEFIELD, "4 2 1 2")));
    // A maximum length of 0 in the default means no limit, so even 99 passes.
    CComParamRef unlimited(definition(PDU_PT_BYTEFIELD, "0 0", nullptr, nullptr), nullptr, nullptr, nullptr);
    EXPECT_TRUE(unlimited.InRange(CComParamData(PDU_PT_BYTEFIELD, "99 9 1 2 3 4 5 6 7 8 9")));
}

TEST_F(DataFixture, ParameterItemsFromReferences) {
    CComParamRef empty(definition(PDU_PT_BYTEFIELD, "8 2 1 2", nullptr, nullptr), nullptr, nullptr, nullptr);
    PDU_PARAM_ITEM* item = nullptr;
    // This overload allocates the item, which the caller hands back through DestroyItem. The
    // overload used further down fills an item the caller owns, and only its data is released,
    // with FreeParamData.
    ASSERT_EQ(empty.GetComParam(&item), 0u);
    EXPECT_EQ(item->ItemType, PDU_IT_PARAM);
    EXPECT_EQ(item->ComParamId, 12u);
    EXPECT_EQ(item->ComParamClass, PDU_PC_TIMING);
    EXPECT_EQ(item->ComParamDataType, PDU_PT_BYTEFIELD);
    auto* field = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(item->pComParamData);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->ParamActLen, 2u);  // the default's data
    EXPECT_EQ(DestroyItem(reinterpret_cast<PDU_ITEM*>(item)), 0u);
    // The casts pick the overload, since a bare nullptr would fit both.
    EXPECT_EQ(empty.GetComParam(static_cast<PDU_PARAM_ITEM**>(nullptr)), 0x50u);
    EXPECT_EQ(empty.GetComParam(static_cast<PDU_PARAM_ITEM*>(nullptr)), 0x50u);
    PDU_PARAM_ITEM own{};
    CComParamRef valued(definition(PDU_PT_UNUM16, "1", nullptr, nullptr), "7", nullptr, nullptr);
    ASSERT_EQ(valued.GetComParam(&own), 0u);
    EXPECT_EQ(*static_cast<UNUM16*>(own.pComParamData), 7);
    FreeParamData(&own);
}

TEST_F(DataFixture, SetsCopyAssignAndMoveTheModifiedFlag) {
    const auto a = definition(PDU_PT_UNUM32, "15", "10", "20", "CP_P2Max");
    const auto b = definition(PDU_PT_UNUM32, "1", nullptr, nullptr, "CP_CanPhysReqId");
    CComParamRefSet source;
    // The keys 138 and 20 belong to the set and are independent of the definitions, which here
    // share the id 12.
    source.Insert(138, std::make_unique<CComParamRef>(a, "12", nullptr, nullptr));
    source.Insert(20, std::make_unique<CComParamRef>(b, nullptr, nullptr, nullptr));
    EXPECT_TRUE(source.IsModified());

    CComParamRefSet copy(source);
    EXPECT_TRUE(copy.GetRef(138)->IsModified());
    EXPECT_FALSE(source.IsModified());  // the flags moved to the copy
    EXPECT_EQ(copy.FindByShortName("CP_CanPhysReqId"), copy.GetRef(20));
    // The whole name has to match; a leading part of it finds nothing.
    EXPECT_EQ(copy.FindByShortName("CP_CanPhysReq"), nullptr);
    // An unknown key gives an empty value of type PDU_ID_UNDEF instead of an error.
    EXPECT_EQ(copy.GetValue(7).DataType(), PDU_ID_UNDEF);
    EXPECT_FALSE(copy.GetValue(7).HasValue());
    EXPECT_EQ(copy.GetValue(138).Scalar(), 12u);
    EXPECT_FALSE(copy.GetRef(138)->IsModified());  // GetValue of an own value clears the flag

    // Assign takes modified, in-range values of the same type.
    copy.SetModified(false);
    // SetValue raises the flag on both source references, which makes them eligible for the Assign
    // below.
    source.GetRef(138)->SetValue(CComParamData(uint32_t{19}), true);
    source.GetRef(20)->SetValue(CComParamData(uint32_t{0x7E9}), true);
    EXPECT_EQ(copy.Assign(source), 0u);
    EXPECT_EQ(copy.GetRef(138)->OwnValue().Scalar(), 19u);
    EXPECT_EQ(copy.GetRef(20)->OwnValue().Scalar(), 0x7E9u);
    EXPECT_TRUE(copy.GetRef(20)->IsModified());
    // 30 is above the maximum of 20 and gets into the source only because the check is off. The
    // assignment passes over it without throwing, so the copy keeps 19.
    source.GetRef(138)->SetValue(CComParamData(uint32_t{30}), false);  // out of range: not taken
    copy = source;
    EXPECT_EQ(copy.GetRef(138)->OwnValue().Scalar(), 19u);

    // Sets of different size cannot be assigned. Assign reports this as a status, while the
    // assignment operator throws the same status.
    CComParamRefSet three(source);
    three.Insert(5, std::make_unique<CComParamRef>(b, nullptr, nullptr, nullptr));
    CComParamRefSet two(source);
    EXPECT_EQ(two.Assign(three), 0x50u);
    EXPECT_EQ(thrownStatus([&] { two = three; }), 0x50u);
    // References with other definitions throw.
    CComParamRefSet other;
    // Keys and size match those of the target here; only the definitions are swapped, and that
    // alone is enough to throw.
    other.Insert(138, std::make_unique<CComParamRef>(b, nullptr, nullptr, nullptr));
    other.Insert(20, std::make_unique<CComParamRef>(a, nullptr, nullptr, nullptr));
    EXPECT_EQ(thrownStatus([&] { two = other; }), 0x50u);
    two.Clear();
    EXPECT_EQ(two.Size(), 0u);
}

TEST_F(DataFixture, ComParamRefsOfAResourceByClass) {
    CData data(nullptr, nullptr);
    struct Case {
        uint32_t paramClass;
        bool exclude;
        std::vector<uint32_t> indexes;
    } cases[] = {
        {0, false, {15, 16, 20, 28, 35, 38, 67, 132, 138, 164}},
        {PDU_PC_UNIQUE_ID, false, {20, 38}},
        {PDU_PC_TIMING, false, {138, 164}},
        {PDU_PC_TIMING, true, {15, 16, 20, 28, 35, 38, 67, 132}},
    };
    // Class 0 selects every reference, and exclude inverts the choice: taking the timing indexes
    // 138 and 164 out of the ten leaves eight.
    for (const auto& c : cases) {
        CComParamRefSet::Map refs;
        EXPECT_EQ(data.GetComParamRefs(10, c.paramClass, c.exclude, refs), 0u);
        std::vector<uint32_t> keys;
        for (const auto& [key, ref] : refs) keys.push_back(key);
        EXPECT_EQ(keys, c.indexes) << c.paramClass << " " << c.exclude;
    }
    CComParamRefSet::Map refs;
    data.GetComParamRefs(10, 0, false, refs);
    EXPECT_EQ(refs.at(138)->OwnValue().Scalar(), 19u);  // the later reference to a ComParam wins
    EXPECT_EQ(refs.at(138)->OwnMinimum().Scalar(), 11u);
    EXPECT_EQ(refs.at(20)->GetValue().Scalar(), 0x7E0u);
    // The addresses are compared, so the reference must share the model's definition object and
    // not hold a copy. Index 20 belongs to id 120.
    EXPECT_EQ(&refs.at(20)->Definition(), data.GetComParamDefPtr(120));
    EXPECT_EQ(data.GetComParamRefs(12, 0, false, refs), 1u);  // no protocol
    EXPECT_EQ(data.GetComParamRefs(999, 0, false, refs), 1u);

    // References of the bus type come through their own call: indexes 0 and 6 are absent from the
    // class 0 list above.
    CComParamRefSet::Map bus;
    EXPECT_EQ(data.GetBusTypeComParamRefs(10, bus), 0u);
    std::vector<uint32_t> keys;
    for (const auto& [key, ref] : bus) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0, 6}));
    EXPECT_EQ(bus.at(6)->GetValue().Longs(), (std::vector<uint32_t>{100, 200}));
}

TEST_F(DataFixture, ReferenceFromAnElementOwnsItsDefinition) {
    // Declared outside the block so that it outlives the element, the parameter and the first
    // reference. The checks after the block would read dead objects if the copy still depended on
    // them.
    std::unique_ptr<CComParamRef> copy;
    {
        XML_MDF_COMPARAM comParam(nullptr);
        comParam.id = 5;
        comParam.dataType = PDU_PT_UNUM8;
        comParam.defaultValue = "3";
        comParam.shortName = "CP_CanFillerByte";
        XML_MDF_COMPARAM_REF element(&comParam, nullptr);
        element.value = "4";
        CComParamRef ref(element);
        copy = std::make_unique<CComParamRef>(ref);
    }
    EXPECT_STREQ(copy->Definition().ShortName(), "CP_CanFillerByte");
    EXPECT_EQ(copy->Definition().Default().Scalar(), 3u);
    EXPECT_EQ(copy->GetValue().Scalar(), 4u);
}

}  // namespace
