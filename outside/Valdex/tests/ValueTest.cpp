/*
 * Exercises the value type through its public calls: type codes, accessors, copying, ordering,
 * text forms, throwing, use from several threads and very deep nesting. Much of it rests on one
 * promise, that copies may share a payload yet a write through one is never seen through another.
 * The single-threaded tests check that promise directly; the threaded ones repeat it while values
 * are made, changed and dropped at once, counting good results in an atomic that is read after the
 * joins. The last test runs on a small stack, where recursion that uses too much stack per level
 * would crash.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outside/Valdex/Valdex.h"

namespace {

COtxValue S(const char* s) { return COtxString(s); }
COtxValue I(long long i) { return COtxInt(i, 2); }

COtxValue sampleMap() {
    return COtxMap({{S("id"), I(7)},
                    {S("list"), COtxList({I(1), S("two"), COtxBool(true)})},
                    {S("nested"), COtxMap(OTX::ValueMap{{S("k"), COtxFloat(0.5)}})}});
}

TEST(ValueTest, KindsReportTheirTypeCodes) {
    // The codes are written as numbers, so renumbering a type fails here even if the names still
    // agree with each other.
    const struct {
        COtxValue value;
        int type;
    } cases[] = {
        {COtxValue(), 0},    {COtxBool(false), 1},        {COtxInt(-3, COtxInt::Binary), 2},
        {COtxString(""), 3}, {COtxException(29, "x"), 4}, {COtxList(), 6},
        {COtxMap(), 7},      {COtxFloat(1.0), 8},         {COtxByteField({1, 2}), 12},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.Type(), c.type) << OTX::TypeName(c.type);
}

TEST(ValueTest, AccessorsGiveContentAndRefuseOtherTypes) {
    EXPECT_EQ(S("abc").String(), "abc");
    EXPECT_EQ(I(std::numeric_limits<int64_t>::min()).Int(), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(COtxBool(true).Bool());
    EXPECT_EQ(COtxFloat(2.25).Float(), 2.25);
    EXPECT_EQ(COtxByteField({0xAB}).ByteField(), OTX::Bytes{0xAB});
    EXPECT_EQ(sampleMap().Map().size(), 3u);
    EXPECT_EQ(COtxException(29, "Unsupported").Exception(), "Unsupported");

    // Seven accessors, with ByteField() left out, so a byte field is expected to refuse the whole
    // list.
    const std::function<void(const COtxValue&)> accessors[] = {
        [](const COtxValue& v) { (void)v.String(); },    [](const COtxValue& v) { (void)v.Int(); },
        [](const COtxValue& v) { (void)v.Bool(); },      [](const COtxValue& v) { (void)v.Float(); },
        [](const COtxValue& v) { (void)v.List(); },      [](const COtxValue& v) { (void)v.Map(); },
        [](const COtxValue& v) { (void)v.Exception(); },
    };
    for (const COtxValue& v : {COtxValue(), COtxValue(COtxByteField({})), I(1)}) {
        int refused = 0;
        for (const auto& access : accessors) {
            try {
                access(v);
            } catch (const COtxException& e) {
                EXPECT_EQ(e.Code(), OTX::ErrorWrongType);
                ++refused;
            }
        }
        // An integer answers Int() alone and refuses the other six; the empty value and the byte
        // field refuse all seven.
        EXPECT_EQ(refused, v.Type() == OTX::IntegerType ? 6 : 7);
    }
    COtxValue empty;
    // The accessors above take const references and so reach the const Map(); this non-const
    // object picks the mutable overload, which must refuse too rather than turn the empty value
    // into a map.
    EXPECT_THROW(empty.Map(), COtxException);  // the mutable form too
}

TEST(ValueTest, CopiesAreIndependent) {
    COtxValue original = sampleMap();
    COtxValue copy = original;
    copy.Map()[S("id")] = I(8);
    // A write two levels down: the copy's list grows to four items while the original's keeps
    // three, so separation has to hold for nested values as well as for the outer map.
    copy.Map()[S("list")].List().push_back(I(4));
    EXPECT_EQ(original.Map().at(S("id")).Int(), 7);
    EXPECT_EQ(original.Map().at(S("list")).List().size(), 3u);
    EXPECT_EQ(copy.Map().at(S("list")).List().size(), 4u);

    // A mutable reference still held when the value is copied does not reach the copy.
    COtxValue built = COtxMap();
    auto& entries = built.Map();
    entries[S("a")] = I(1);
    COtxValue sent = built;
    // The reference was taken before the copy was made, so this write bypasses Map(). It must land
    // in built, which then has two entries, and leave sent with one.
    entries[S("b")] = I(2);
    EXPECT_EQ(sent.Map().size(), 1u);
    EXPECT_EQ(built.Map().size(), 2u);

    // Assignment and move keep content and leave the source usable.
    COtxValue target = S("old");
    target = sent;
    EXPECT_EQ(target, sent);
    COtxValue moved = std::move(target);
    EXPECT_EQ(moved, sent);
    // Assigning to a value that was just moved from must work, and gives it full content again.
    target = moved;
    EXPECT_EQ(target, moved);
}

TEST(ValueTest, DeepCopySharesNothingAndKeepsTheOtxFlag) {
    COtxValue original = sampleMap();
    original.SetOTXJSON(true);
    COtxValue copy = OTX::DeepCopy(original);
    EXPECT_EQ(copy, original);
    // Checked apart from the equality above, which ignores the flag and would pass without it.
    EXPECT_TRUE(copy.IsOTXJSON());
    EXPECT_NE(&copy.Map().at(S("nested")).Map(), &original.Map().at(S("nested")).Map());
    copy.Map()[S("nested")].Map()[S("k")] = COtxFloat(9);
    EXPECT_EQ(original.Map().at(S("nested")).Map().at(S("k")).Float(), 0.5);
}

// Covers the strict order that keys of a ValueMap depend on, including floats, where the built-in
// operators fall short: -0.0 sorts before 0.0 and differs from it, while NaN equals itself and
// sorts after 1.0.
TEST(ValueTest, OrderIsTotalAndAgreesWithEquality) {
    // Ascending: by type code, then content.
    const COtxValue ascending[] = {
        COtxValue(),
        COtxBool(false),
        COtxBool(true),
        I(std::numeric_limits<int64_t>::min()),
        I(-1),
        I(0),
        I(2),
        S(""),
        S("1"),
        S("a"),
        S("a\x01"),
        S("b"),
        COtxString(std::string("\x80", 1)),  // bytes compare unsigned
        COtxException(1, "z"),
        COtxException(2, "a"),
        COtxList(),
        COtxList({I(1)}),
        COtxList({I(1), I(0)}),
        COtxList({I(2)}),
        COtxMap(),
        COtxMap(OTX::ValueMap{{S("a"), I(1)}}),
        COtxMap(OTX::ValueMap{{S("a"), I(2)}}),
        COtxMap(OTX::ValueMap{{S("b"), I(0)}}),
        COtxFloat(-std::numeric_limits<double>::infinity()),
        COtxFloat(-0.0),
        COtxFloat(0.0),
        COtxFloat(1.0),
        COtxFloat(std::nan("")),
        COtxByteField({}),
        COtxByteField({0}),
    };
    // Position in the array decides both answers for each pair. For example, [1] comes before
    // [1,0] as its prefix, and [1,0] before [2] because the first items already differ; exceptions
    // compare by code first, so (1, "z") precedes (2, "a").
    const size_t n = std::size(ascending);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " < " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " == " << j;
        }
        EXPECT_EQ(ascending[i], COtxValue(ascending[i]));
        EXPECT_EQ(ascending[i], OTX::DeepCopy(ascending[i]));
    }
    // The OTX flag does not take part.
    COtxValue flagged = S("a");
    flagged.SetOTXJSON(true);
    EXPECT_EQ(flagged, S("a"));
}

TEST(ValueTest, MapsKeyedByValues) {
    OTX::ValueMap m;
    m[S("totalParts")] = I(1);
    m[S("data")] = S("x");
    m[I(5)] = S("int key");
    m[S("id")] = I(2);
    m[S("data")] = S("y");
    std::vector<COtxValue> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    // Five writes leave four keys, since "data" was written twice and keeps "y". The integer key
    // comes first because type code 2 sorts before the strings' 3.
    EXPECT_EQ(keys, (std::vector<COtxValue>{I(5), S("data"), S("id"), S("totalParts")}));
    EXPECT_EQ(COtxMap(m).Map().at(S("data")), S("y"));
    // Entries in braces, one or several; a repeated key keeps its first value, as std::map does.
    EXPECT_EQ(COtxMap({{S("id"), I(2)}}), COtxMap(OTX::ValueMap{{S("id"), I(2)}}));
    EXPECT_EQ(COtxMap({{S("a"), I(1)}, {S("a"), I(2)}}).Map().at(S("a")), I(1));
}

// A string on its own is given as it is, without quotes or escapes, but is quoted inside a list or
// map. A whole float keeps a decimal point, 3 giving "3.0", so that it still reads as a float.
TEST(ValueTest, TextForms) {
    const struct {
        COtxValue value;
        const char* text;
    } cases[] = {
        {COtxValue(), ""},
        {COtxBool(true), "true"},
        {I(-42), "-42"},
        {COtxFloat(0.1), "0.1"},
        {COtxFloat(3), "3.0"},
        {S("plain \"text\""), "plain \"text\""},
        {COtxByteField({0x0A, 0xFF}), "0AFF"},
        {COtxList({I(1), S("a")}), "[1,\"a\"]"},
        {COtxMap({{S("b"), I(1)}, {S("a"), COtxMap()}}), "{\"a\":{},\"b\":1}"},
        {COtxException(3, "failed"), "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToString().String(), c.text);
        EXPECT_STREQ(c.value.what(), c.text);
        std::ostringstream os;
        os << c.value;
        EXPECT_EQ(os.str(), c.text);
    }
    // what() stays valid while the value lives.
    COtxValue v = sampleMap();
    const char* first = v.what();
    COtxValue copy = v;
    // Compares the pointers, not the characters: the copy hands out the very text already made for
    // the original.
    EXPECT_EQ(copy.what(), first);
    EXPECT_STREQ(first, v.ToJSON().String().c_str());
}

// Copies share one payload but each has its own OTX-JSON flag: what() follows each copy's.
TEST(ValueTest, TextFormFollowsEachCopysOtxJsonFlag) {
    const COtxValue a = COtxList({COtxByteField({0x01})});
    COtxValue b = a;
    b.SetOTXJSON(true);
    const std::string plain = a.ToString().String();
    const std::string otx = b.ToString().String();
    ASSERT_EQ(plain, "[\"01\"]");
    ASSERT_NE(otx, plain);
    // The order matters: b, then a, then b again, so a text kept from one copy's call would show
    // up in the other's if it were not told apart by the flag.
    EXPECT_EQ(b.what(), otx);
    EXPECT_EQ(a.what(), plain);
    EXPECT_EQ(b.what(), otx);
}

TEST(ValueTest, ThrownValuesAreCaughtByTheirBases) {
    // Handlers are tried in order, so the most derived type must come first; a COtxException would
    // also match either of the two below it. The prefix in the result tells which one caught.
    auto kindCaught = [](const std::function<void()>& thrower) -> std::string {
        try {
            thrower();
        } catch (const COtxException& e) {
            return "COtxException:" + e.Exception();
        } catch (const COtxValue& v) {
            return "COtxValue:" + v.ToJSON().String();
        } catch (const std::exception& e) {
            return std::string("std::exception:") + e.what();
        }
        return "none";
    };
    EXPECT_EQ(kindCaught([] { throw COtxException(29, "Unsupported type for persistence"); }),
              "COtxException:Unsupported type for persistence");
    EXPECT_EQ(kindCaught([] {
                  throw COtxMap({{S("code"), I(1)}, {S("msg"), S("m")}});
              }),
              "COtxValue:{\"code\":1,\"msg\":\"m\"}");
    EXPECT_EQ(kindCaught([] { throw std::runtime_error("plain"); }), "std::exception:plain");

    try {
        throw COtxException(5, "as value");
    } catch (const COtxValue& v) {
        // Caught by reference to the base, the thrown object keeps its type code and its exception
        // code.
        EXPECT_EQ(v.Type(), OTX::ExceptionType);
        EXPECT_EQ(v.ExceptionCode(), 5);
    }
    try {
        throw COtxException(6, "as std");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "as std");
    }
}

TEST(ValueTest, CopiesReadOnManyThreads) {
    const COtxValue shared = sampleMap();
    const std::string json = shared.ToJSON().String();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                COtxValue copy = shared;
                copy.Map()[S("id")] = I(i);  // own payload; the shared one is untouched
                // Reads the shared value while other threads copy it and write to their copies. A
                // write that leaked into the shared payload would change the JSON and lose a
                // count; 4 threads of 2000 rounds give 8000.
                if (COtxValue(shared).ToJSON().String() == json && copy.Map().at(S("id")).Int() == i) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8000);
}

// Values made on one thread and dropped on another, in bursts larger and smaller than what a
// thread keeps for reuse, by threads that end while others still hold their values: each reads
// as made until dropped.
TEST(ValueTest, ValuesMadeAndDroppedOnDifferentThreadsStayWhole) {
    // Builds a list of n two-entry maps numbered from 1000, so that whole() can tell a lost,
    // swapped or overwritten item from a good one; n = 0 gives an empty list.
    const auto make = [](int n) {
        OTX::ValueList items;
        for (int i = 0; i < n; ++i) items.push_back(COtxMap(OTX::ValueMap{{S("n"), I(1000 + i)}, {S("t"), S("text")}}));
        return COtxList(std::move(items));
    };
    const auto whole = [](const COtxValue& v, int n) {
        // The size is checked first, which keeps the indexing below within the list.
        if (v.List().size() != static_cast<std::size_t>(n)) return false;
        for (int i = 0; i < n; ++i) {
            if (v.List()[i].Map().at(S("n")).Int() != 1000 + i || v.List()[i].Map().at(S("t")).String() != "text")
                return false;
        }
        return true;
    };
    std::vector<COtxValue> outlived;
    for (int round = 0; round < 3; ++round) {
        std::vector<COtxValue> made(8);
        std::vector<std::thread> makers;
        // t is captured by value because the loop goes on changing it. Each thread writes its own
        // slot of a vector already at full size, so no lock is needed; the lists hold 0, 40, up to
        // 280 maps.
        for (int t = 0; t < 8; ++t) makers.emplace_back([&, t] { made[t] = make(t * 40); });
        for (auto& t : makers) t.join();  // their threads have ended: the values stay
        std::atomic<int> good{0};
        std::vector<std::thread> droppers;
        for (int t = 0; t < 8; ++t) {
            droppers.emplace_back([&, t] {
                COtxValue mine = std::move(made[t]);
                if (whole(mine, t * 40)) ++good;
                // Drops the list on this thread, though another thread, already ended, made it.
                mine = COtxValue();
                COtxValue again = make(300);  // made from what this thread just dropped
                if (whole(again, 300)) ++good;
            });
        }
        for (auto& t : droppers) t.join();
        // Eight threads with two checks each.
        EXPECT_EQ(good.load(), 16);
        outlived.push_back(make(round * 100));
    }
    // Looked at only after all rounds, so these lists of 0, 100 and 200 maps have lived through
    // the later rounds' making and dropping.
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(whole(outlived[round], round * 100));
}

// Small integers share one payload each, made by whichever thread comes first; they behave as
// every other integer.
TEST(ValueTest, SmallIntegersMadeOnManyThreadsAreOrdinaryValues) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (long long i = -3; i < 300; ++i) {
                COtxValue a = I(i), b = I(i);
                COtxValue list = COtxList({a});
                // Writes over the list's item, which began as a copy of a. If the write went into
                // a shared payload instead of replacing it, a and b would change too.
                list.List()[0] = I(i + 1);
                if (a == b && a.Int() == i && std::string(a.what()) == std::to_string(i) && OTX::DeepCopy(a) == a &&
                    list.List()[0].Int() == i + 1 && b.Int() == i)
                    ++good;
            }
        });
    for (auto& t : threads) t.join();
    // From -3 up to 299 there are 303 integers, each counted once by each of the four threads.
    EXPECT_EQ(good.load(), 4 * 303);
}

// Runs f on a thread with a small stack (plain builds) so that a recursion that grows with
// depth beyond what the depth limit allows shows as a crash.
void onSmallStack(const std::function<void()>& f) {
#if defined(__SANITIZE_ADDRESS__)
    // 16 MiB in place of 1 MiB, because AddressSanitizer makes stack frames larger.
    const size_t stackSize = 16u << 20;
#else
    const size_t stackSize = 1u << 20;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    // Captures nothing, so it converts to the plain function pointer that pthread_create takes; f
    // travels through the void pointer instead.
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
    // The thread uses f, and whatever f captured, by reference, so the join must come before this
    // function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ValueTest, DeepestValuesAreSafeToUse) {
    std::string text;
    // Even levels open a map and odd ones a list. Four levels would give {"k":[{"k":[1]}]}, and
    // the loop below closes them from the innermost outwards.
    for (int i = 0; i < OTX::MaxJSONDepth; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += "1";
    for (int i = OTX::MaxJSONDepth - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
    // Filled on the small stack and compared after the join; it stays empty, and the test fails,
    // if the thread could not be started.
    std::vector<bool> checks;
    onSmallStack([&] {
        COtxValue a = OTX::FromJSON(text);
        COtxValue b = OTX::DeepCopy(a);
        COtxValue c = a;
        // Replaces what lies under the third level of c alone. In a that place holds a list, code
        // 6, and in c now a string, code 3, which is why c < a is expected below.
        c.Map()[S("k")].List()[0].Map()[S("k")] = S("changed");
        checks = {a == b,
                  !(a < b),
                  c < a,
                  !(c == a),
                  a.ToJSON().String() == text,
                  std::string(a.what()) == text,
                  OTX::FromJSON(c.ToJSON().String()) == c};
    });
    EXPECT_EQ(checks, std::vector<bool>(7, true));
}

}  // namespace
