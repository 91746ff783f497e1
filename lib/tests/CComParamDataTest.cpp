/*
 * Checks CComParamData from outside: parsing texts, assigning, converting to and from D-PDU
 * parameter data, comparing, printing and serialising. Rejected operations are run through a
 * helper that turns the thrown T_PDU_ERROR into a number, and warnings are read from a captured
 * log. Parameter data made by CreateParamData belongs to the test and is released through
 * FreeParamData. The last test goes through ClassRegistry, so it also covers the registration of
 * the class.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/CComParamData.h"
#include "lib/CUtil.h"
#include "lib/tests/LogCapture.h"
#include "testsupport/TestEnv.h"

namespace {

using vormtest::LogCapture;
std::string printed(const CComParamData& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Gives 0 when f does not throw, so a comparison with 0x50 then fails. Exceptions of other types
// pass through to the test framework.
uint32_t thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (T_PDU_ERROR e) {
        return e;
    }
    return 0;
}

// Frees parameter data the way DestroyItem does.
void freeData(uint32_t type, void* data) {
    // The type must be that of the value which created the data, because the item is what tells
    // FreeParamData what it points to.
    PDU_PARAM_ITEM item{PDU_IT_PARAM, 0, static_cast<T_PDU_PT>(type), PDU_PC_COM, data};
    FreeParamData(&item);
}

TEST(ComParamValues, TextsParsePerDataType) {
    LogCapture log;
    // Field texts give the maximum length, the count and then the elements; STRUCTFIELD puts the
    // struct type in front. "8 3 0x01 2 0x7F" is thus maximum 8 and three bytes. Reading stops at
    // the first element that is no number, so "1 3 5 6 x 7" yields 5 and 6. A byte or long field
    // over its maximum is kept with a warning, but a STRUCTFIELD whose count exceeds it loses its
    // value. An incomplete struct is dropped without a warning.
    struct Case {
        uint32_t type;
        const char* text;
        const char* print;    // printed form; numbers in decimal
        // Narrow signed values are not sign-extended into the slot: "-56" as SNUM8 gives 0xC8 and
        // "-2" as SNUM16 gives 0xFFFE.
        uint32_t scalar;      // the 32-bit slot of scalars
        const char* warning;  // logged message, or ""
    } cases[] = {
        {PDU_PT_UNUM8, "0x1F", "\x1f", 31, ""},
        {PDU_PT_UNUM8, "65", "A", 65, ""},
        {PDU_PT_SNUM8, "-56", "\xc8", 0xC8, ""},
        {PDU_PT_UNUM16, "017", "15", 15, ""},
        {PDU_PT_SNUM16, "-2", "-2", 0xFFFE, ""},
        {PDU_PT_UNUM32, "-1", "4294967295", 0xFFFFFFFF, ""},
        {PDU_PT_UNUM32, "letters", "0", 0, ""},
        {PDU_PT_UNUM32, "0x1FFFFFFFF", "4294967295", 0xFFFFFFFF, ""},
        {PDU_PT_SNUM32, "-100", "-100", 0xFFFFFF9C, ""},
        {PDU_PT_SNUM32, "99999999999", "2147483647", 0x7FFFFFFF, ""},
        {PDU_PT_BYTEFIELD, "8 3 0x01 2 0x7F", "[3]:{1:2:7f} ", 0, ""},
        {PDU_PT_BYTEFIELD, "2 3 1 2 3", "[3]:{1:2:3} ", 0, "MDF BYTEFIELD Error: length > max"},
        {PDU_PT_BYTEFIELD, "8 1000000000 1 2", "[2]:{1:2} ", 0, "MDF BYTEFIELD Error: length > max"},
        {PDU_PT_BYTEFIELD, "8 -5 1 2", "[0] = {EMPTY}", 0, ""},
        {PDU_PT_LONGFIELD, "4 2 100 200", "[2]:{64:c8} ", 0, ""},
        {PDU_PT_LONGFIELD, "1 3 5 6 x 7", "[2]:{5:6} ", 0, "MDF LONGFIELD Error: length > max"},
        {PDU_PT_LONGFIELD, "", "[0] = {EMPTY}", 0, ""},
        {PDU_PT_STRUCTFIELD, "2 4 1 10 20 30 40 50 1", "Access(1)", 0, ""},
        {PDU_PT_STRUCTFIELD, "1 2 2 0x100 1 2 3 4 2 5 6 7 8", "Session(2)", 0, ""},
        {PDU_PT_STRUCTFIELD, "1 2 2 1 2 3", "Session(0)", 0, ""},
        {PDU_PT_STRUCTFIELD, "2 1 2 1 2 3 4 5 6 1 2 3 4 5 6", "N/A ", 0, "MDF STRUCTFIELD Error: length > max"},
        {PDU_PT_STRUCTFIELD, "3 4 1 1 2 3 4 5 6", "N/A ", 0, "MDF STRUCTFIELD Error: unknown type"},
        {0, "anything", "Error! ", 0, ""},
    };
    for (const auto& c : cases) {
        // All rows share one log, so a warning left from an earlier row would distort the check of
        // this one.
        log.clear();
        const CComParamData value(c.type, c.text);
        EXPECT_EQ(printed(value), c.print) << c.text;
        // The 0 in the field rows is only a filler and is not compared.
        if (CComParamData::ScalarType(c.type)) {
            EXPECT_EQ(value.Scalar(), c.scalar) << c.text;
        }
        const std::string text = log.text();
        if (*c.warning) {
            // The origin in front and the line end behind make sure that the whole message
            // matches, not just a part of it.
            EXPECT_NE(text.find(":CComParamData::CComParamData:" + std::string(c.warning) + "\n"), std::string::npos)
                << text;
            EXPECT_NE(text.find(" WARN   "), std::string::npos);
        } else {
            EXPECT_EQ(text, "") << c.text;
        }
    }
    const CComParamData bytes(PDU_PT_BYTEFIELD, "8 3 0x01 2 0x7F");
    EXPECT_EQ(bytes.MaxLength(), 8u);
    EXPECT_EQ(bytes.Bytes(), (std::vector<uint8_t>{1, 2, 0x7F}));
    const CComParamData access(PDU_PT_STRUCTFIELD, "2 4 1 10 20 30 40 50 1");
    EXPECT_EQ(access.MaxLength(), 4u);
    ASSERT_EQ(access.Accesses().size(), 1u);
    EXPECT_EQ(access.Accesses()[0].P2Min, 10);
    EXPECT_EQ(access.Accesses()[0].TimingSet, 1);
    // A null text is accepted and gives a typed value without content, unlike the empty text
    // below.
    EXPECT_FALSE(CComParamData(PDU_PT_UNUM32, static_cast<const char*>(nullptr)).HasValue());
    // Text without digits is an error for these narrow types, whereas the UNUM32 row above reads
    // "letters" as 0.
    EXPECT_EQ(thrown([] { CComParamData(PDU_PT_UNUM16, "letters"); }), 0x50u);
    EXPECT_EQ(thrown([] { CComParamData(PDU_PT_UNUM8, ""); }), 0x50u);
}

TEST(ComParamValues, AssignmentsKeepTypes) {
    CComParamData none;
    EXPECT_EQ(none.DataType(), PDU_ID_UNDEF);
    EXPECT_FALSE(none.HasValue());
    // A default-constructed value has no type yet and takes that of the first value assigned to
    // it.
    none = CComParamData(uint16_t{7});
    EXPECT_EQ(none.DataType(), static_cast<uint32_t>(PDU_PT_UNUM16));

    CComParamData signed32(int32_t{-5});
    // Once set, the type is fixed: a value of another type is refused even if its number would
    // fit, and the old -5 must survive the failed assignment.
    EXPECT_EQ(thrown([&] { signed32 = CComParamData(uint32_t{5}); }), 0x50u);
    EXPECT_EQ(signed32.Scalar(), static_cast<uint32_t>(-5));
    EXPECT_EQ(thrown([&] { signed32 = uint32_t{1}; }), 0x50u);
    signed32 = int32_t{3};
    EXPECT_EQ(signed32.Scalar(), 3u);

    CComParamData five(uint8_t{5});
    const CComParamData emptyUnum8(PDU_PT_UNUM8, static_cast<const char*>(nullptr));
    // Assigning a value without content leaves the 5 in place, while copy construction below does
    // carry the missing content over.
    five = emptyUnum8;
    EXPECT_TRUE(five.HasValue());
    EXPECT_EQ(five.Scalar(), 5u);
    EXPECT_FALSE(CComParamData(emptyUnum8).HasValue());
    five = five;
    EXPECT_EQ(five.Scalar(), 5u);

    CComParamData fresh;
    fresh = uint8_t{9};
    EXPECT_EQ(fresh.DataType(), static_cast<uint32_t>(PDU_PT_UNUM8));

    // From a parameter item.
    UNUM32 cell = 0x7E8;
    PDU_PARAM_ITEM item{PDU_IT_PARAM, 1, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &cell};
    CComParamData fromItem(uint32_t{1});
    // An item replaces the content only if its type matches. Both the null item and the UNUM16
    // item below must throw and leave 0x7E8 untouched.
    fromItem = &item;
    EXPECT_EQ(fromItem.Scalar(), 0x7E8u);
    EXPECT_EQ(thrown([&] { fromItem = static_cast<const PDU_PARAM_ITEM*>(nullptr); }), 0x50u);
    PDU_PARAM_ITEM wrong{PDU_IT_PARAM, 1, PDU_PT_UNUM16, PDU_PC_COM, &cell};
    EXPECT_EQ(thrown([&] { fromItem = &wrong; }), 0x50u);
    EXPECT_EQ(fromItem.Scalar(), 0x7E8u);
    PDU_PARAM_ITEM noData{PDU_IT_PARAM, 1, PDU_PT_UNUM32, PDU_PC_COM, nullptr};
    // An item of the right type with null data clears the value, unlike the assignment from an
    // empty CComParamData above.
    fromItem = &noData;
    EXPECT_FALSE(fromItem.HasValue());
}

TEST(ComParamValues, ParameterDataBothWays) {
    UNUM8 bytes[] = {1, 2, 3};
    // Maximum length 4 and actual length 3; the two differ so that a mix-up would show.
    PDU_PARAM_BYTEFIELD_DATA byteField{4, 3, bytes};
    UNUM32 longs[] = {7, 8};
    PDU_PARAM_LONGFIELD_DATA longField{2, 2, longs};
    PDU_PARAM_STRUCT_SESS_TIMING sessions[] = {{0x102, 3, 4, 5, 6}};
    PDU_PARAM_STRUCTFIELD_DATA structField{PDU_CPST_SESSION_TIMING, 3, 1, sessions};
    // The checks after the loop pick entries 10, 11 and 12 by position, so new values belong at
    // the end.
    const CComParamData values[] = {
        CComParamData(uint8_t{200}),
        CComParamData(int8_t{-3}),
        CComParamData(uint16_t{0xABCD}),
        CComParamData(int16_t{-300}),
        CComParamData(uint32_t{0xDEADBEEF}),
        CComParamData(int32_t{-7}),
        CComParamData(byteField),
        CComParamData(&longField),
        CComParamData(structField),
        CComParamData(std::vector<uint8_t>{9, 8}),
        CComParamData(PDU_PT_BYTEFIELD, "2 3 1 2 3"),  // longer than its maximum
        CComParamData(PDU_PT_LONGFIELD, "0 2 5 6"),    // no maximum: sized by the array
        CComParamData(PDU_PT_STRUCTFIELD, "2 0 0"),
    };
    for (const auto& value : values) {
        void* data = value.CreateParamData();
        ASSERT_NE(data, nullptr) << value;
        // Parameter data without a maximum length does not read back (its length exceeds 0).
        if (CComParamData::ScalarType(value.DataType()) ||
            (value.MaxLength() != 0 && value.ArraySize() <= value.MaxLength())) {
            // Built from the raw data alone, so equality shows that the content survived the round
            // trip. Entry 10 cannot take part: it holds three bytes, but its data carries only
            // two.
            const CComParamData back(value.DataType(), static_cast<const void*>(data));
            EXPECT_EQ(back, value) << value;
        }
        freeData(value.DataType(), data);
    }
    // An array longer than its maximum gives only the maximum.
    void* data = values[10].CreateParamData();
    auto* field = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(data);
    EXPECT_EQ(field->ParamMaxLen, 2u);
    EXPECT_EQ(field->ParamActLen, 2u);
    freeData(PDU_PT_BYTEFIELD, data);
    data = values[11].CreateParamData();
    EXPECT_EQ(static_cast<PDU_PARAM_LONGFIELD_DATA*>(data)->ParamActLen, 2u);
    freeData(PDU_PT_LONGFIELD, data);
    data = values[12].CreateParamData();
    // A field without elements has a null array pointer, though the field structure itself is
    // still created.
    EXPECT_EQ(static_cast<PDU_PARAM_STRUCTFIELD_DATA*>(data)->pStructArray, nullptr);
    freeData(PDU_PT_STRUCTFIELD, data);

    // Without a known data type there is nothing to create, and the result is null, not an
    // exception. The same holds for the one-byte field with maximum 0xFFFFFFFF.
    EXPECT_EQ(CComParamData().CreateParamData(), nullptr);
    EXPECT_EQ(CComParamData(0, "x").CreateParamData(), nullptr);
    EXPECT_EQ(CComParamData(PDU_PT_BYTEFIELD, "0xFFFFFFFF 1 1").CreateParamData(), nullptr);

    // Length 3 over maximum 2 is an error in parameter data, whereas the text "2 3 1 2 3" is
    // accepted with a warning.
    PDU_PARAM_BYTEFIELD_DATA tooLong{2, 3, bytes};
    EXPECT_EQ(thrown([&] { CComParamData v(tooLong); }), 0x50u);
    PDU_PARAM_STRUCTFIELD_DATA badType{static_cast<T_PDU_CPST>(3), 1, 1, sessions};
    EXPECT_EQ(thrown([&] { CComParamData v(badType); }), 0x50u);
    // The array holds one element only, so the count of 2 has to be refused before any element is
    // read.
    PDU_PARAM_STRUCTFIELD_DATA tooMany{PDU_CPST_SESSION_TIMING, 1, 2, sessions};
    EXPECT_EQ(thrown([&] { CComParamData v(&tooMany); }), 0x50u);
}

TEST(ComParamValues, EqualityOrderingAndPrinting) {
    const CComParamData a(PDU_PT_BYTEFIELD, "4 2 1 2");
    const CComParamData b(PDU_PT_BYTEFIELD, "8 2 1 2");
    // The bytes are the same, but the maximum lengths 4 and 8 differ, and the maximum is part of
    // equality.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == CComParamData(PDU_PT_BYTEFIELD, "4 2 1 2"));
    EXPECT_TRUE(a == a);
    // Values without content are unequal even to each other, so emptiness must be tested with
    // HasValue.
    EXPECT_FALSE(CComParamData() == CComParamData());
    EXPECT_FALSE(CComParamData(uint8_t{1}) == CComParamData(int8_t{1}));
    EXPECT_TRUE(CComParamData(uint8_t{200}) > CComParamData(uint8_t{100}));
    // Ordering has to respect the sign: the slot of -56 holds 0xC8, which is 200 and would come
    // after 100 if compared unsigned.
    EXPECT_TRUE(CComParamData(int8_t{-56}) < CComParamData(int8_t{100}));
    // Fields have no order: a and b are unequal, yet neither is less than the other.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(CComParamData(uint32_t{5}) != 6u);
    // STRUCTFIELD: the left side's struct type decides.
    const CComParamData sessionsEmpty(PDU_PT_STRUCTFIELD, "1 4 0");
    const CComParamData accessEmpty(PDU_PT_STRUCTFIELD, "2 4 0");
    // Session and access fields compare equal here, as both have maximum 4 and no elements; the
    // differing struct type does not count.
    EXPECT_TRUE(sessionsEmpty == accessEmpty);
    EXPECT_FALSE(CComParamData(PDU_PT_STRUCTFIELD, "1 4 1 1 2 3 4 5") == accessEmpty);

    EXPECT_EQ(printed(CComParamData()), "N/A ");
    EXPECT_EQ(printed(CComParamData(PDU_PT_LONGFIELD, "4 0")), "[0] = {EMPTY}");
    EXPECT_EQ(printed(CComParamData(std::vector<uint8_t>{0x0A, 0xFF})), "[2]:{a:ff} ");
    std::ostringstream hex;
    // Numbers follow the stream's format flags, so 255 prints as ff.
    hex << std::hex << CComParamData(uint16_t{255});
    EXPECT_EQ(hex.str(), "ff");
}

TEST(ComParamValues, SerialisedFormReadsBackThroughTheRegistry) {
    // The expected bytes start with the class id written by operator<<, then the data type and a
    // byte that is 1 when there is a value. Numbers are big-endian: 0x01020304 becomes 1, 2, 3, 4.
    // Byte and long fields end with their maximum, while a STRUCTFIELD has it before the elements.
    // A typed value without content still writes zeros in place of its content: two bytes for
    // UNUM16.
    struct Case {
        CComParamData value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {CComParamData(uint8_t{0xAB}), {0, 0, 1, 0x92, 0, 0, 1, 1, 1, 0, 0, 0, 0xAB}},
        {CComParamData(int16_t{-2}), {0, 0, 1, 0x92, 0, 0, 1, 4, 1, 0, 0, 0, 0xFF, 0xFE}},
        {CComParamData(uint32_t{0x01020304}), {0, 0, 1, 0x92, 0, 0, 1, 5, 1, 0, 0, 0, 1, 2, 3, 4}},
        {CComParamData(PDU_PT_BYTEFIELD, "8 2 1 2"),
         {0, 0, 1, 0x92, 0, 0, 1, 7, 1, 0, 0, 0, 0, 0, 0, 2, 1, 2, 0, 0, 0, 8}},
        {CComParamData(PDU_PT_LONGFIELD, "4 1 9"),
         {0, 0, 1, 0x92, 0, 0, 1, 9, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 4}},
        {CComParamData(PDU_PT_STRUCTFIELD, "1 3 1 0x102 3 4 5 6"),
         {0, 0, 1, 0x92, 0, 0, 1, 8, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6}},
        {CComParamData(PDU_PT_UNUM16, static_cast<const char*>(nullptr)),
         {0, 0, 1, 0x92, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0}},
        {CComParamData(PDU_PT_STRUCTFIELD, static_cast<const char*>(nullptr)),
         {0, 0, 1, 0x92, 0, 0, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {CComParamData(), {0, 0, 1, 0x92, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> area(64);
        Buffer buffer(area.data(), 64);
        BinOutStream out(buffer);
        out << c.value;
        // Only the bytes written are compared; the rest of the 64-byte area is unused.
        EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + buffer.Size()), c.bytes) << c.value;
        BinInStream in(buffer);
        BinSerialisable* read = nullptr;
        in >> read;
        // Takes ownership before the assertion below, which leaves the test on failure and would
        // otherwise leak the object.
        std::unique_ptr<BinSerialisable> owned(read);
        // The cast succeeds only if the registry created a CComParamData for the id read.
        auto* value = dynamic_cast<CComParamData*>(owned.get());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->DataType(), c.value.DataType());
        EXPECT_EQ(value->HasValue(), c.value.HasValue());
        // Values without content never compare equal, so for them the type and HasValue are all
        // that can be checked.
        if (c.value.HasValue()) {
            EXPECT_EQ(*value, c.value) << c.value;
        }
    }
}

}  // namespace
