/*
 * Pins the byte layout that the stream operators write and checks that the same bytes read back to
 * an equal value. Writers run into a bounded buffer through written(), readers start from a
 * Filled, and expectRow joins both directions for one value. Further tests cover objects that
 * carry a class id from ClassRegistry, the errors of full and short buffers, and the arrays made
 * by NewArray. Integers are big-endian throughout, and variable-length data starts with a 32-bit
 * count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/BinStream.h"
#include "lib/Serialisable.h"
#include "testsupport/TestEnv.h"

// Record equality for the read-back checks.
static bool operator==(const PDU_PARAM_STRUCT_SESS_TIMING& a, const PDU_PARAM_STRUCT_SESS_TIMING& b) {
    return a.session == b.session && a.P2Max_high == b.P2Max_high && a.P2Max_low == b.P2Max_low &&
           a.P2Star_high == b.P2Star_high && a.P2Star_low == b.P2Star_low;
}
// Both timing comparisons stand at global scope beside their types, because std::vector's own
// comparison finds them only by argument-dependent lookup. In the unnamed namespace the rows with
// vectors of timings could not be compared.
static bool operator==(const PDU_PARAM_STRUCT_ACCESS_TIMING& a, const PDU_PARAM_STRUCT_ACCESS_TIMING& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {

// Compares the whole arrays, also the bytes past FilterCompareSize. A read-back is equal only if
// those stay zero, as filter() and a value-initialised record leave them.
static bool operator==(const PDU_IO_FILTER_DATA& a, const PDU_IO_FILTER_DATA& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using Bytes = std::vector<uint8_t>;

// A serialisable class of the tests: one 32-bit value and a text.
class Probe : public BinSerialisable {
public:
    uint32_t value = 0;
    std::string text;
    void Serialise(BinOutStream& s) const override { s << value << text; }
    void Deserialise(BinInStream& s) override { s >> value >> text; }
};
// Has the layout of Probe but a type of its own, which shows that the registry goes by the exact
// type.
class OtherProbe : public Probe {};
class Unregistered : public BinSerialisable {};

// Runs as a static initialiser, so both ids are in the shared registry before a test uses them.
const bool registered = [] {
    ClassRegistry::Instance().Register<Probe>(900);
    ClassRegistry::Instance().Register<OtherProbe>(901);
    return true;
}();

// Returns only the first Size() bytes of the area. A writer that needs more than capacity throws
// and is not cut short.
Bytes written(const std::function<void(BinOutStream&)>& write, uint32_t capacity = 256) {
    Bytes area(capacity);
    Buffer buffer(area.data(), capacity);
    BinOutStream out(buffer);
    write(out);
    return Bytes(area.begin(), area.begin() + buffer.Size());
}

// A buffer holding bytes, ready to read.
struct Filled {
    explicit Filled(Bytes bytes) : area(std::move(bytes)), buffer(area.data(), area.size()), in(buffer) {
        // The bytes already lie in area, so SkipIn just marks them as filled; without it the
        // buffer would count as empty and the first read would throw.
        buffer.SkipIn(static_cast<uint32_t>(area.size()));
    }
    // The order of these members matters: buffer points into area and in works on buffer, and
    // members are initialised in the order of declaration.
    Bytes area;
    Buffer buffer;
    BinInStream in;
};

template <class T>
T readBack(const Bytes& bytes) {
    Filled f(bytes);
    T value{};
    f.in >> value;
    // Nothing may be left over, so a reader that takes fewer bytes than the writer made is caught
    // as well.
    EXPECT_EQ(f.buffer.Available(), 0u);
    return value;
}

template <class T>
void expectRow(const T& value, const Bytes& expected) {
    EXPECT_EQ(written([&](BinOutStream& s) { s << value; }), expected);
    // A type without an equality operator gets the writing check only.
    if constexpr (requires(const T& a, const T& b) { a == b; }) {
        EXPECT_TRUE(readBack<T>(expected) == value);
    }
}

PDU_IO_FILTER_DATA filter(uint32_t size) {
    PDU_IO_FILTER_DATA f{};
    f.FilterType = PDU_FLT_PASS_UUDT;
    f.FilterNumber = 2;
    // The size is stored unclamped while the loop stops at the arrays' twelve bytes, so filter(13)
    // yields a record that claims more than it can hold.
    f.FilterCompareSize = size;
    for (uint32_t i = 0; i < 12; ++i) {
        f.FilterMaskMessage[i] = i < size ? static_cast<uint8_t>(1 + i) : 0;
        f.FilterPatternMessage[i] = i < size ? static_cast<uint8_t>(0x41 + i) : 0;
    }
    return f;
}

TEST(Serialisation, EveryEncodingRowIsByteExact) {
    expectRow<uint8_t>(0xAB, {0xAB});
    expectRow<int8_t>(-2, {0xFE});
    expectRow<char>('a', {0x61});
    expectRow<uint16_t>(0x0A0B, {0x0A, 0x0B});
    expectRow<int16_t>(-2, {0xFF, 0xFE});
    expectRow<uint32_t>(0x01020304, {1, 2, 3, 4});
    expectRow<int32_t>(-2, {0xFF, 0xFF, 0xFF, 0xFE});
    expectRow<uint64_t>(0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8});
    expectRow<int64_t>(-1, Bytes(8, 0xFF));
    // A bool takes four bytes, with the 1 of true in the first of them. The reader accepts a
    // non-zero byte in other places too, as the next test shows.
    expectRow(true, {1, 0, 0, 0});
    expectRow(false, {0, 0, 0, 0});
    expectRow(std::string("abc"), {0, 0, 0, 3, 0x61, 0x62, 0x63});
    expectRow(std::string(), {0, 0, 0, 0});
    expectRow(Bytes{}, {0, 0, 0, 0});
    expectRow(Bytes{1, 0xFF}, {0, 0, 0, 2, 1, 0xFF});
    expectRow(std::vector<uint32_t>{1, 0x0A0B0C0D}, {0, 0, 0, 2, 0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D});
    expectRow(PDU_PARAM_STRUCT_SESS_TIMING{0x0102, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    expectRow(PDU_PARAM_STRUCT_ACCESS_TIMING{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    expectRow(std::vector<PDU_PARAM_STRUCT_SESS_TIMING>{{0x0102, 3, 4, 5, 6}}, {0, 0, 0, 1, 1, 2, 3, 4, 5, 6});
    expectRow(std::vector<PDU_PARAM_STRUCT_ACCESS_TIMING>{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
              {0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The number 2 comes first, then the size 3, then just three mask and three pattern bytes, and
    // the filter type last: 4 + 4 + 3 + 3 + 4 = 18 bytes.
    expectRow(filter(3), {0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3, 0x41, 0x42, 0x43, 0, 0, 0, 0x11});
    expectRow(filter(12).FilterCompareSize, {0, 0, 0, 12});
    // The map sorts its keys, so entry 1 is written before entry 2 although it is listed second.
    expectRow(std::map<uint32_t, std::string>{{2, "b"}, {1, "a"}},
              {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0x61, 0, 0, 0, 2, 0, 0, 0, 1, 0x62});
}

TEST(Serialisation, BoolReadsBigEndianAndAnyNonZeroIsTrue) {
    EXPECT_TRUE(readBack<bool>({0, 0, 0, 1}));
    EXPECT_TRUE(readBack<bool>({0, 1, 0, 0}));
    EXPECT_FALSE(readBack<bool>({0, 0, 0, 0}));
}

TEST(Serialisation, ContainersByPointerAndCreatedByTheReader) {
    const std::vector<uint32_t> values{7, 8};
    const Bytes bytes = written([&](BinOutStream& s) { s << &values; });
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8}));
    Filled f(bytes);
    std::vector<uint32_t>* created = nullptr;
    f.in >> created;
    // The reader allocates the vector and the caller owns it, so it is wrapped before a failed
    // assertion can leave the test.
    std::unique_ptr<std::vector<uint32_t>> owned(created);
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, values);
}

TEST(Serialisation, ObjectsCarryTheirClassId) {
    Probe probe;
    probe.value = 0x01020304;
    probe.text = "x";
    const Bytes bytes = written([&](BinOutStream& s) { s << probe; });
    // Class id 900 is 0x384, hence the leading 0, 0, 0x03, 0x84. The value, the text's length of 1
    // and the letter follow.
    EXPECT_EQ(bytes, (Bytes{0, 0, 0x03, 0x84, 1, 2, 3, 4, 0, 0, 0, 1, 0x78}));
    EXPECT_EQ(written([&](BinOutStream& s) { s << &probe; }), bytes);

    Filled f(bytes);
    BinSerialisable* created = nullptr;
    f.in >> created;
    std::unique_ptr<BinSerialisable> owned(created);
    auto* read = dynamic_cast<Probe*>(owned.get());
    ASSERT_NE(read, nullptr);
    // The cast above would accept an OtherProbe as well; this insists on Probe itself.
    EXPECT_EQ(typeid(*read), typeid(Probe));
    EXPECT_EQ(read->value, 0x01020304u);
    EXPECT_EQ(read->text, "x");

    // Reading into an existing object does not compare the class id.
    OtherProbe other;
    Filled g(bytes);
    g.in >> static_cast<BinSerialisable&>(other);
    EXPECT_EQ(other.value, 0x01020304u);
}

TEST(Serialisation, UnknownClassesAndIdsAreNotRegistered) {
    Unregistered object;
    Bytes area(16);
    Buffer buffer(area.data(), 16);
    BinOutStream out(buffer);
    out << uint8_t{1};
    EXPECT_EQ(vormtest::failureOf([&] { out << object; }), "Class/key not registered");
    // Still the one byte from before: the class is looked up before anything is written, and this
    // failure does not reset the buffer as a full one does.
    EXPECT_EQ(buffer.Size(), 1u);

    // These id bytes make 902, one past the last id registered above.
    Filled f({0, 0, 0x03, 0x86, 0, 0, 0, 0});
    BinSerialisable* created = nullptr;
    EXPECT_EQ(vormtest::failureOf([&] { f.in >> created; }), "Class/key not registered");
    EXPECT_EQ(created, nullptr);
}

TEST(Serialisation, RegistrationReplacesByTypeAndKeepsTheFirstId) {
    ClassRegistry registry;
    int made = 0;
    registry.Register(typeid(Probe), 10, [&] {
        ++made;
        return new Probe();
    });
    registry.Register(typeid(Probe), 11, [&] {
        made += 10;
        return new Probe();
    });
    registry.Register(typeid(OtherProbe), 10, [] { return new OtherProbe(); });
    // Looking up by type gives the latest registration, so Probe has 11. Looking up by id gives
    // the first, so 10 still makes a Probe although OtherProbe was registered under it later. The
    // first factory ran once and the second not at all, which leaves made at 1.
    EXPECT_EQ(registry.GetClassId(typeid(Probe)), 11u);
    EXPECT_EQ(registry.GetClassId(typeid(OtherProbe)), 10u);
    std::unique_ptr<BinSerialisable> a(registry.CreateObject(10));
    EXPECT_EQ(typeid(*a), typeid(Probe));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(vormtest::failureOf([&] { registry.CreateObject(12); }), "Class/key not registered");
    EXPECT_EQ(vormtest::failureOf([&] { registry.GetClassId(typeid(Unregistered)); }), "Class/key not registered");
}

TEST(Serialisation, FailuresResetTheBufferAndThrowTheirTexts) {
    const std::string full = "Buffer Full (CheckIn)";
    const std::string empty = "Buffer Not Enough  Or Empty (CheckOut)";
    {
        Bytes area(7);
        Buffer buffer(area.data(), 7);
        BinOutStream out(buffer);
        out << uint32_t{1};
        EXPECT_EQ(vormtest::failureOf([&] { out << uint32_t{2}; }), full);
        // The first value took four of the seven bytes and the second found only three. The
        // failure throws away the first value too, so all seven are free again.
        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_EQ(buffer.FreeSpace(), 7u);
        // A composite fails part-way and discards everything written.
        EXPECT_EQ(vormtest::failureOf([&] { out << std::string("abcd"); }), full);
        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_EQ(vormtest::failureOf([&] { out << filter(13); }), full);
        EXPECT_EQ(buffer.Size(), 0u);
    }
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<void(BinInStream&)> read;
    } cases[] = {
        {"u32 from 2 bytes",
         {1, 2},
         [](BinInStream& s) {
             uint32_t v;
             s >> v;
         }},
        {"string longer than data",
         {0, 0, 0, 5, 0x61},
         [](BinInStream& s) {
             std::string v;
             s >> v;
         }},
        {"2^32-1 values",
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         [](BinInStream& s) {
             // The buffer's own text is expected, so a std::bad_alloc from reserving 2^32-1
             // values, about 16 GiB, would fail the case.
             std::vector<uint32_t> v;
             s >> v;
         }},
        {"2^32-1 bytes",
         {0xFF, 0xFF, 0xFF, 0xFF, 1},
         [](BinInStream& s) {
             Bytes* v = nullptr;
             s >> v;
         }},
        {"2^32-1 timings",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6},
         [](BinInStream& s) {
             std::vector<PDU_PARAM_STRUCT_SESS_TIMING> v;
             s >> v;
         }},
        {"2^32-1 map entries",
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},
         [](BinInStream& s) {
             std::map<uint32_t, std::string> v;
             s >> v;
         }},
        {"filter size 13",
         {0,  0,  0, 1, 0, 0, 0, 13, 1, 2, 3, 4,  5,  6,  7,  8, 9, 10, 11,
          12, 13, 1, 2, 3, 4, 5, 6,  7, 8, 9, 10, 11, 12, 13, 0, 0, 0,  1},
         [](BinInStream& s) {
             // The 38 bytes hold all that a size of 13 asks for (4 + 4 + 13 + 13 + 4), so the data
             // is not short; it is the size that exceeds the twelve-byte arrays.
             PDU_IO_FILTER_DATA v;
             s >> v;
         }},
    };
    for (auto& c : cases) {
        Filled f(c.bytes);
        EXPECT_EQ(vormtest::failureOf([&] { c.read(f.in); }), empty) << c.what;
        // A failed read drops what is left, so nobody can go on reading from the middle of a
        // broken record.
        EXPECT_EQ(f.buffer.Available(), 0u) << c.what;
        EXPECT_EQ(f.buffer.Size(), 0u) << c.what;
    }
}

TEST(Serialisation, ArrayHelpersCopyUpToTheRequestedCount) {
    const std::vector<uint32_t> values{1, 2, 3};
    EXPECT_EQ(NewArray(std::vector<uint32_t>{}, 0), nullptr);
    struct Case {
        uint32_t count;
        std::vector<uint32_t> expected;
    } cases[] = {{0, {1, 2, 3}}, {2, {1, 2}}, {5, {1, 2, 3, 0, 0}}};
    // A count of 0 means the whole vector, 2 cuts it short, and 5 pads the three values with two
    // zeros. The comparison uses the expected size, as the count may be 0.
    for (const auto& c : cases) {
        std::unique_ptr<uint32_t[]> array(NewArray(values, c.count));
        ASSERT_TRUE(array);
        EXPECT_EQ(std::vector<uint32_t>(array.get(), array.get() + c.expected.size()), c.expected);
    }
    std::unique_ptr<uint8_t[]> bytes(NewArray(Bytes{9}, 2));
    EXPECT_EQ(bytes[0], 9);
    std::unique_ptr<PDU_PARAM_STRUCT_ACCESS_TIMING[]> timing(
        NewArray(std::vector<PDU_PARAM_STRUCT_ACCESS_TIMING>{{1, 2, 3, 4, 5, 6}}, 0));
    EXPECT_EQ(timing[0].TimingSet, 6);
    std::unique_ptr<PDU_PARAM_STRUCT_SESS_TIMING[]> sessions(
        NewArray(std::vector<PDU_PARAM_STRUCT_SESS_TIMING>{{7, 1, 2, 3, 4}}, 1));
    EXPECT_EQ(sessions[0].session, 7);
}

}  // namespace
