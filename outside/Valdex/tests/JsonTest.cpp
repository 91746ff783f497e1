#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/Valdex/Valdex.h"

namespace {

COtxValue S(std::string s) { return COtxString(std::move(s)); }
COtxValue I(long long i) { return COtxInt(i, 2); }

// Text read in place from a copy of its own.
bool parsedInPlace(const std::string& text, COtxValue& out) {
    std::vector<char> copy(text.c_str(), text.c_str() + text.size() + 1);
    return OTX::FromJSONInPlace(copy.data(), out);
}

// Also checks that reading in place gives the same value.
COtxValue parsed(const std::string& text) {
    COtxValue v;
    EXPECT_TRUE(OTX::FromJSON(text.c_str(), v)) << text << ": " << v.what();
    COtxValue inPlace;
    EXPECT_TRUE(parsedInPlace(text, inPlace)) << text << ": " << inPlace.what();
    EXPECT_EQ(inPlace, v) << text;
    return v;
}

// The parser's message for text that FromJSON refuses, checking that all forms agree.
std::string refusal(const std::string& text) {
    COtxValue v;
    EXPECT_FALSE(OTX::FromJSON(text.c_str(), v)) << text;
    EXPECT_EQ(v.Type(), OTX::StringType);
    COtxValue inPlace;
    EXPECT_FALSE(parsedInPlace(text, inPlace)) << text;
    EXPECT_EQ(inPlace, v) << text;
    try {
        OTX::FromJSON(text);
        ADD_FAILURE() << "no exception for " << text;
    } catch (const COtxException& e) {
        EXPECT_EQ(e.Code(), OTX::ErrorJSON);
        EXPECT_EQ(e.Exception(), v.String());
    }
    return v.String();
}

TEST(JsonTest, EveryTypeRoundTrips) {
    const struct {
        COtxValue value;
        std::string json;
    } cases[] = {
        {COtxValue(), "null"},
        {COtxBool(true), "true"},
        {COtxBool(false), "false"},
        {I(0), "0"},
        {I(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {I(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {COtxFloat(1.0), "1.0"},
        {COtxFloat(-0.0), "-0.0"},
        {COtxFloat(0.1), "0.1"},
        {COtxFloat(1e300), "1e+300"},
        {COtxFloat(-2.5e-308), "-2.5e-308"},
        {COtxFloat(9.223372036854775808e18), "9223372036854775808.0"},
        {S(""), "\"\""},
        {S("h\xC3\xA9llo"), "\"h\xC3\xA9llo\""},
        {COtxList(), "[]"},
        {COtxList({I(1), COtxList({S("x")}), COtxValue()}), "[1,[\"x\"],null]"},
        {COtxMap(), "{}"},
        {COtxMap({{S("b"), COtxMap({{S("y"), I(2)}, {S("x"), I(1)}})}, {S("a"), COtxList()}}),
         "{\"a\":[],\"b\":{\"x\":1,\"y\":2}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToJSON().String(), c.json);
        EXPECT_EQ(OTX::ToJSON(c.value), S(c.json));
        COtxValue back = parsed(c.json);
        EXPECT_EQ(back, c.value) << c.json;
        EXPECT_EQ(back.Type(), c.value.Type()) << c.json;
        if (back.Type() == OTX::FloatType) {
            EXPECT_EQ(std::signbit(back.Float()), std::signbit(c.value.Float())) << c.json;
        }
    }
}

TEST(JsonTest, NumbersReadAsIntegerOrFloat) {
    const struct {
        const char* json;
        COtxValue value;
    } cases[] = {
        {"-0", I(0)},
        {"4294967295", I(4294967295LL)},
        {"-2147483649", I(-2147483649LL)},
        {"9223372036854775808", COtxFloat(9223372036854775808.0)},
        {"18446744073709551615", COtxFloat(18446744073709551615.0)},
        {"-9223372036854775809", COtxFloat(-9223372036854775808.0)},
        {"1.5", COtxFloat(1.5)},
        {"1E2", COtxFloat(100)},
        {"2.2250738585072011e-308", COtxFloat(2.2250738585072011e-308)},
        {"0.30000000000000004", COtxFloat(0.30000000000000004)},
        {"4.9e-324", COtxFloat(4.9406564584124654e-324)},
        {"2.5e-803", COtxFloat(0.0)},
        {"-1e-400", COtxFloat(-0.0)},
        {"0.000001e310", COtxFloat(1e304)},
        {"1.7976931348623157e308", COtxFloat(1.7976931348623157e308)},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.json), c.value) << c.json;
    for (const char* tooBig : {"1e400", "305685477e300", "[-1.8e308]", "17976931348623159e292"})
        EXPECT_NE(refusal(tooBig).find("Number too big"), std::string::npos) << tooBig;
}

TEST(JsonTest, FloatsThatJsonCannotHoldAreWrittenAsNull) {
    EXPECT_EQ(COtxFloat(std::numeric_limits<double>::infinity()).ToJSON().String(), "null");
    EXPECT_EQ(COtxFloat(std::nan("")).ToJSON().String(), "null");
}

TEST(JsonTest, StringsKeepEveryByte) {
    // Ill-formed UTF-8 in both directions: a lone lead byte, a cut three-byte character, 0xFF,
    // an encoded surrogate.
    const std::string bytes = std::string("a\xC3") + "\xE2\x82" + "\xFF" + "\xED\xA0\x80" + "z";
    const COtxValue v = S(bytes);
    const std::string json = v.ToJSON().String();
    EXPECT_EQ(json, "\"" + bytes + "\"");
    EXPECT_EQ(parsed(json).String(), bytes);
    EXPECT_EQ(parsed("[\"" + bytes + "\"]").List().at(0).String(), bytes);

    // A multi-byte character cut in two pieces joins back to the whole character.
    const std::string euro = "\xE2\x82\xAC";
    const std::string piece1 = S(euro.substr(0, 2)).ToJSON().String();
    const std::string piece2 = S(euro.substr(2)).ToJSON().String();
    EXPECT_EQ(parsed(piece1).String() + parsed(piece2).String(), euro);

    // Escapes decode, \u0000 included, and surrogate pairs become UTF-8.
    EXPECT_EQ(parsed(R"("a\u0000b")").String(), std::string("a\0b", 3));
    EXPECT_EQ(parsed(R"("\ud83d\ude00\u00e9\/")").String(), "\xF0\x9F\x98\x80\xC3\xA9/");
    EXPECT_EQ(parsed(R"({"k\u0000":1})").Map().begin()->first, S(std::string("k\0", 2)));
}

// An escaped surrogate without its partner (a page's string cut inside a character) reads as
// one U+FFFD, in values and keys, whichever way the text is read; a pair still reads as its
// character.
TEST(JsonTest, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::string run(40, 'a');  // longer than a block of the string scan
    const struct {
        std::string escaped;
        std::string decoded;
    } cases[] = {
        {R"(\ud800)", fffd},
        {R"(a\ud800b)", "a" + fffd + "b"},
        {R"(a\uDC00b)", "a" + fffd + "b"},
        {R"(\uDBFF\uDBFF)", fffd + fffd},
        {R"(\udc00\ud800)", fffd + fffd},
        {R"(\ud800\ud83d\ude00)", fffd + grin},
        {R"(\ud83d\ude00\ude00)", grin + fffd},
        {R"(\ud800\u0041\ud800)", fffd + "A" + fffd},
        {R"(\ud800\n\ud800x)", fffd + "\n" + fffd + "x"},
        {R"(\ud800\\u0041)", fffd + "\\u0041"},
        {R"(\uDBFF\uDFFF\uD7FF\uE000)", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},
        {run + R"(\ud800)" + run + R"(\udfff)" + run, run + fffd + run + fffd + run},
    };
    for (const auto& c : cases) {
        const std::string text = "[\"" + c.escaped + "\",{\"" + c.escaped + "\":\"" + c.escaped + "\"}]";
        const COtxValue expected = COtxList({S(c.decoded), COtxMap({{S(c.decoded), S(c.decoded)}})});
        EXPECT_EQ(parsed(text), expected) << text;
        EXPECT_EQ(OTX::FromJSON(text), expected) << text;
        std::string error;
        EXPECT_TRUE(OTX::CheckJSON(text.c_str(), text.size(), error)) << text << ": " << error;

        // An envelope read flat, its members set aside and not.
        const std::string envelope = R"({"id":1,"part":1,"totalParts":1,"data":")" + c.escaped + "\"}";
        for (const std::string& extra : {std::string(), R"(,"k)" + c.escaped + R"(":0)"}) {
            std::string copy = envelope.substr(0, envelope.size() - 1) + extra + "}";
            OTX::FlatMembers flat;
            flat.text.key = "data";
            flat.integerKeys = {"id", "part", "totalParts"};
            COtxValue rest;
            ASSERT_TRUE(OTX::FromJSONInPlace(copy.data(), copy.size(), rest, flat)) << copy << ": " << rest.what();
            ASSERT_NE(flat.text.text, nullptr) << copy;
            EXPECT_EQ(std::string(flat.text.text, flat.text.size), c.decoded) << copy;
            if (!extra.empty()) {
                EXPECT_EQ(OTX::GetParameter(rest, "k" + c.decoded, OTX::IntegerType).Int(), 0) << copy;
            }
        }
    }
}

TEST(JsonTest, WriterEscapesOnlyQuoteBackslashAndControls) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    const std::string json = S(all).ToJSON().String();
    std::string expected = "\"";
    const char* named[] = {"\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
                           "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F"};
    for (int c = 0; c < 256; ++c) {
        if (c < 16)
            expected += named[c];
        else if (c < 32)
            expected += "\\u001" + std::string(1, "0123456789ABCDEF"[c - 16]);
        else if (c == '"')
            expected += "\\\"";
        else if (c == '\\')
            expected += "\\\\";
        else
            expected += char(c);
    }
    expected += "\"";
    EXPECT_EQ(json, expected);
    EXPECT_EQ(parsed(json).String(), all);
    // Keys are escaped the same way.
    EXPECT_EQ(COtxMap(OTX::ValueMap{{S("a\"\n"), I(1)}}).ToJSON().String(), "{\"a\\\"\\n\":1}");
}

// Long runs are skipped word by word: a byte to escape is found at every offset of a word.
TEST(JsonTest, WriterFindsEscapesAtEveryOffset) {
    const struct {
        char byte;
        const char* written;
    } cases[] = {{'"', "\\\""}, {'\\', "\\\\"},   {'\0', "\\u0000"}, {'\x1f', "\\u001F"},
                 {' ', " "},    {'\x7f', "\x7f"}, {'\x80', "\x80"},  {'\xff', "\xff"}};
    for (const auto& c : cases) {
        for (std::size_t pos = 0; pos < 24; ++pos) {
            std::string text(24, 'a');
            text[pos] = c.byte;
            const std::string expected = "\"" + std::string(pos, 'a') + c.written + std::string(23 - pos, 'a') + "\"";
            EXPECT_EQ(S(text).ToJSON().String(), expected) << int(c.byte) << " at " << pos;
        }
    }
}

// Text written inside a string is the value's JSON text as the string writer escapes it, within
// the limit given or not at all.
TEST(JsonTest, TextInAStringIsTheEscapedJsonText) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    COtxValue otxForm = COtxList({COtxByteField({0x0A}), COtxException(29, "gone \"x\"")});
    otxForm.SetOTXJSON(true);
    const COtxValue values[] = {
        COtxValue(),
        COtxBool(true),
        I(-12),
        COtxFloat(2.5),
        S(""),
        S("plain"),
        S(all),
        S(std::string(60, 'a')),
        S(std::string(61, 'a') + "\""),
        S(std::string(1 << 16, 'b') + "\\"),
        S(std::string(4095, 'c') + "\x01\"" + std::string(9000, '\x1f')),
        COtxByteField({0x0A, 0xFF}),
        otxForm,
        COtxMap({{S("k\"ey\n"), COtxList({S("x\\y"), I(1)})}, {I(3), S("\x01\xC3\xA9")}, {COtxBool(false), COtxMap()}}),
    };
    for (const COtxValue& value : values) {
        const std::string json = value.ToJSON().String();
        std::string out = "before";
        ASSERT_TRUE(OTX::AppendJSONInString(value, out, SIZE_MAX)) << json;
        EXPECT_EQ("\"" + out.substr(6) + "\"", S(json).ToJSON().String()) << json;
        // A limit of its size exactly holds; a byte less leaves out as it was.
        const std::size_t size = out.size() - 6;
        std::string bounded = "before";
        EXPECT_TRUE(OTX::AppendJSONInString(value, bounded, size)) << json;
        EXPECT_EQ(bounded, out);
        bounded = "before";
        EXPECT_FALSE(OTX::AppendJSONInString(value, bounded, size - 1)) << json;
        EXPECT_EQ(bounded, "before");
    }
}

TEST(JsonTest, DuplicateKeysTakeTheLast) {
    const COtxValue v = parsed(R"({"a":1,"b":2,"a":{"x":3},"a":[4]})");
    EXPECT_EQ(v, COtxMap({{S("a"), COtxList({I(4)})}, {S("b"), I(2)}}));
    EXPECT_EQ(parsed(R"({"x":{"y":1,"y":2}})").ToJSON().String(), R"({"x":{"y":2}})");
}

TEST(JsonTest, MapsWriteKeysInValueOrder) {
    const COtxValue v = parsed(R"({"z":1,"a":2,"m":3,"A":4,"":5})");
    EXPECT_EQ(v.ToJSON().String(), R"({"":5,"A":4,"a":2,"m":3,"z":1})");
    // Keys of other types are written as their text.
    EXPECT_EQ(COtxMap({{I(10), S("ten")}, {COtxBool(true), S("yes")}}).ToJSON().String(),
              R"({"true":"yes","10":"ten"})");
}

TEST(JsonTest, OtxFormTagsValuesThatPlainJsonLoses) {
    COtxValue bytes = COtxByteField({0x00, 0x1F, 0xA0});
    EXPECT_EQ(bytes.ToJSON().String(), "\"001FA0\"");
    COtxValue error = COtxException(29, "Unsupported \"x\"");
    EXPECT_EQ(error.ToJSON().String(), "\"Unsupported \\\"x\\\"\"");

    // As the persistence store hands values out: every value of a map flagged.
    OTX::ValueMap all{{S("b"), bytes}, {S("e"), error}, {S("l"), COtxList({bytes, I(1)})}};
    for (auto& [key, value] : all) value.SetOTXJSON(true);
    EXPECT_EQ(COtxMap(all).ToJSON().String(),
              R"({"b":{"ByteField":"001FA0"},"e":{"Exception":{"code":29,"text":"Unsupported \"x\""}},)"
              R"("l":[{"ByteField":"001FA0"},1]})");
    // The flag travels with copies and leaves the others alone.
    COtxValue copy = all.at(S("b"));
    EXPECT_EQ(copy.ToJSON().String(), R"({"ByteField":"001FA0"})");
    EXPECT_EQ(bytes.ToJSON().String(), "\"001FA0\"");
}

TEST(JsonTest, NestingIsLimited) {
    auto nested = [](int depth, bool objects) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
        text += "0";
        for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
        return text;
    };
    for (bool objects : {false, true}) {
        EXPECT_EQ(parsed(nested(OTX::MaxJSONDepth, objects)).ToJSON().String(), nested(OTX::MaxJSONDepth, objects));
        EXPECT_NE(refusal(nested(OTX::MaxJSONDepth + 1, objects)).find("Nesting deeper than 512"), std::string::npos);
    }
    // A megabyte of '[' fails at the limit without reading on.
    const std::string flood(1 << 20, '[');
    EXPECT_EQ(refusal(flood), "JSON parse error at offset 512: Nesting deeper than 512 levels.");
}

TEST(JsonTest, MalformedTextIsRefusedWithTheParserMessage) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "JSON parse error at offset 0: The document is empty."},
        {"   ", "JSON parse error at offset 3: The document is empty."},
        {"Hello", "JSON parse error at offset 0: Invalid value."},
        {"[1,]", "JSON parse error at offset 3: Invalid value."},
        {"{\"a\" 1}", "JSON parse error at offset 5: Missing a colon after a name of object member."},
        {"{\"x\":1} {\"y\":2}",
         "JSON parse error at offset 8: The document root must not be followed by other values."},
        {"\"open", "JSON parse error at offset 5: Missing a closing quotation mark in string."},
        {"\"\\ud80\"", "JSON parse error at offset 1: Incorrect hex digit after \\u escape in string."},
        // An unpaired surrogate reads as U+FFFD; what follows it must still be JSON.
        {"\"\\ud800\\uZZZZ\"", "JSON parse error at offset 7: Incorrect hex digit after \\u escape in string."},
        {"\"\\ud800\\x\"", "JSON parse error at offset 7: Invalid escape character in string."},
        {"\"\\udc00", "JSON parse error at offset 7: Missing a closing quotation mark in string."},
        {"{\"\\ud800\":1,}", "JSON parse error at offset 12: Missing a name for object member."},
        {"\"a\x01\"", "JSON parse error at offset 2: Invalid escape character in string."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;

    // Text and white space around the root.
    EXPECT_EQ(parsed(" \t\r\n{\"a\":1}\n "), COtxMap(OTX::ValueMap{{S("a"), I(1)}}));
    // A NUL byte ends the C-string form; the string form refuses what follows it.
    const std::string withNul("[1]\0[2]", 7);
    EXPECT_EQ(parsed(withNul.c_str()), COtxList({I(1)}));
    EXPECT_THROW(OTX::FromJSON(withNul), COtxException);
    EXPECT_THROW(OTX::FromJSON(std::string("\"a\0b\"", 5)), COtxException);
}

// CheckJSON gives the reader's verdict, and its message, without making a value.
TEST(JsonTest, CheckGivesTheVerdictOfTheReader) {
    const std::string deep = std::string(OTX::MaxJSONDepth + 1, '[') + std::string(OTX::MaxJSONDepth + 1, ']');
    const std::string texts[] = {
        "{\"a\":[1,2.5,-0,1e-400,\"x\\u0041\",null,true,{}]}",
        "18446744073709551616",
        std::string(OTX::MaxJSONDepth, '[') + std::string(OTX::MaxJSONDepth, ']'),
        deep,
        "[1e400]",
        "{\"x\":-1E+999}",
        "",
        "[1,]",
        "{\"x\":1} 2",
        std::string("[1]\0", 4),
        std::string("\"a\0b\"", 5),
        "\"\\ud800\"",
        " [\"ok\"]\n",
    };
    for (const std::string& text : texts) {
        std::string error;
        const bool checked = OTX::CheckJSON(text.c_str(), text.size(), error);
        std::string copy = text;
        COtxValue out;
        const bool read = OTX::FromJSONInPlace(copy.data(), copy.size(), out);
        EXPECT_EQ(checked, read) << text.substr(0, 40);
        if (!read) {
            EXPECT_EQ(error, out.String()) << text.substr(0, 40);
        }
    }
}

// Named members read flat: a root object of exactly those members (last duplicates counting)
// is read without a value; any other text reads, or fails, just as with the string member alone.
TEST(JsonTest, FlatMembersReadLikeTheValueTheyStandFor) {
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {R"({"id":7,"part":1,"totalParts":2,"data":"{\"a\":\"\\u00e9\"}"})", true},
        {R"( {"data":"x","totalParts":1,"id":-3,"part":1} )", true},
        {R"({"id":1,"id":9,"part":1,"totalParts":1,"data":"a","data":"b"})", true},
        {R"({"id":"9","part":1,"totalParts":1,"data":"a"})", false},
        {R"({"id":1,"id":"9","part":1,"totalParts":1,"data":"a"})", false},
        {R"({"id":1.5,"part":1,"totalParts":1,"data":"a"})", false},
        {R"({"id":9223372036854775808,"part":1,"totalParts":1,"data":"a"})", false},
        {R"({"id":1,"part":1,"totalParts":1,"data":"a","data":2})", false},
        {R"({"id":1,"part":1,"totalParts":1,"data":"a","more":true})", false},
        {R"({"id":1,"part":{"n":1},"totalParts":1,"data":"a"})", false},
        {R"({"id":1,"part":1,"data":"a"})", false},
        {R"({"ByteField":"0A","id":1,"part":1,"totalParts":1})", false},
        {R"({"id":1,"id":1,"id":1,"id":1,"id":1,"id":1,"part":1,"totalParts":1,"data":"a"})", false},
        {R"({})", false},
        {R"([{"id":1}])", false},
        {R"("data")", false},
        {R"({"id":1,"part":1,"totalParts":1,"data":"a"} x)", false},
        {R"({"id":1,"part":1,"totalParts":1e400,"data":"a"})", false},
        {R"({"id":1,"part":1,"totalParts":1,"data":"a")", false},
    };
    for (const auto& c : cases) {
        std::string flatCopy = c.text, valueCopy = c.text;
        OTX::FlatMembers flat;
        flat.text.key = "data";
        flat.integerKeys = {"id", "part", "totalParts"};
        OTX::SetAsideMember member{"data"};
        COtxValue flatValue, value;
        const bool flatRead = OTX::FromJSONInPlace(flatCopy.data(), flatCopy.size(), flatValue, flat);
        const bool read = OTX::FromJSONInPlace(valueCopy.data(), valueCopy.size(), value, &member);
        ASSERT_EQ(flatRead, read) << c.text;
        EXPECT_EQ(flat.plain, c.plain) << c.text;
        const auto text = [](const OTX::SetAsideMember& m) {
            return m.text ? std::string(m.text, m.size) : std::string("(none)");
        };
        EXPECT_EQ(text(flat.text), text(member)) << c.text;
        if (!flat.plain) {
            EXPECT_EQ(flatValue, value) << c.text;
            continue;
        }
        EXPECT_EQ(flatValue.Type(), OTX::EmptyType);
        ASSERT_EQ(value.Type(), OTX::MapType);
        EXPECT_EQ(value.Map().size(), 3u) << c.text;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(OTX::GetParameter(value, std::string(flat.integerKeys[i]), OTX::IntegerType).Int(),
                      flat.integers[i])
                << c.text;
        }
    }
}

TEST(JsonTest, ARequestReadsAsTheFrameworkExpects) {
    const COtxValue request =
        OTX::FromJSON(R"({"request":"Module","id":"r-1","parameters":{"moduleId":3,"flags":[true,null],"t":2.5}})");
    EXPECT_EQ(OTX::GetParameter(request, "request", OTX::StringType).String(), "Module");
    EXPECT_EQ(OTX::GetParameter(request, "id", 0), S("r-1"));
    const COtxValue parameters = OTX::GetOptionalParameter(request, "parameters", COtxMap(), 0);
    EXPECT_EQ(parameters.Map().at(S("moduleId")).Int(), 3);
    EXPECT_EQ(parameters.Map().at(S("flags")).List().at(1).Type(), OTX::EmptyType);
    EXPECT_EQ(parameters.Map().at(S("t")).Float(), 2.5);
}

}  // namespace

// Every value the writer makes in its OTX form reads back as the same value, also nested.
TEST(JsonTest, OtxFormReadsBackAsEveryValueType) {
    const COtxValue bytes = COtxByteField({0x0A, 0x0B});
    const COtxValue values[] = {
        COtxValue(),
        COtxBool(true),
        I(-42),
        COtxFloat(2.5),
        COtxFloat(3.0),
        S("text \"with\" \xC3\xA9"),
        bytes,
        COtxByteField({}),
        COtxException(29, "Unsupported \"x\""),
        COtxList({bytes, I(1), COtxList()}),
        COtxMap({{S("b"), bytes}, {S("m"), COtxMap({{S("e"), COtxException(3, "deep")}})}}),
        COtxMap(),
    };
    for (const COtxValue& value : values) {
        COtxValue flagged = value;
        flagged.SetOTXJSON(true);
        const std::string text = flagged.ToJSON().String();
        SCOPED_TRACE(text);
        const COtxValue back = OTX::FromJSON(text);
        EXPECT_EQ(back.Type(), value.Type());
        EXPECT_EQ(back, value);
    }
    // Maps that only look like the tagged forms stay maps.
    for (const char* text :
         {R"({"ByteField":"0A0"})", R"({"ByteField":"xy"})", R"({"ByteField":1})", R"({"ByteField":"0A","x":1})",
          R"({"Exception":{"code":1}})", R"({"Exception":{"code":"1","text":"t"}})",
          R"({"Exception":{"code":1,"text":"t","x":0}})"})
        EXPECT_EQ(OTX::FromJSON(text).Type(), OTX::MapType) << text;
}

// A root member's string read in place and left out of the value: the value is the rest, and
// putting the member back gives what plain reading gives.
TEST(JsonTest, SetAsideMemberStaysInTheText) {
    const struct {
        std::string text;
        const char* member;  // null: nothing set aside
        COtxValue rest;
    } cases[] = {
        {R"({"data":"{\"a\":\"q\\\"\"}","id":7})", R"({"a":"q\""})", COtxMap({{S("id"), I(7)}})},
        {std::string(R"({"data":"a\u0000b"})"), nullptr, COtxMap()},  // member given below, NUL inside
        {R"({"data":"x","data":5})", nullptr, COtxMap({{S("data"), I(5)}})},
        {R"({"data":[1],"data":"y"})", "y", COtxMap()},
        {R"({"data":{"data":"z"}})", nullptr, COtxMap({{S("data"), COtxMap({{S("data"), S("z")}})}})},
        {R"({"x":{"data":"inner"},"dat":"a"})", nullptr,
         COtxMap({{S("x"), COtxMap({{S("data"), S("inner")}})}, {S("dat"), S("a")}})},
        {R"(["data","x"])", nullptr, COtxList({S("data"), S("x")})},
        // With its member set aside the root is no tagged form.
        {R"({"ByteField":"0A","data":"x"})", "x", COtxMap({{S("ByteField"), S("0A")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> copy(c.text.c_str(), c.text.c_str() + c.text.size() + 1);
        COtxValue rest;
        OTX::SetAsideMember member{"data"};
        ASSERT_TRUE(OTX::FromJSONInPlace(copy.data(), c.text.size(), rest, &member)) << rest.what();
        EXPECT_EQ(rest, c.rest);
        const bool withNul = c.text.find("\\u0000") != std::string::npos;
        if (c.member || withNul) {
            ASSERT_NE(member.text, nullptr);
            const std::string expected = c.member ? c.member : std::string("a\0b", 3);
            EXPECT_EQ(std::string(member.text, member.size), expected);
            EXPECT_EQ(member.text[member.size], '\0');
            OTX::ValueMap whole = rest.Map();
            whole[S("data")] = S(expected);
            EXPECT_EQ(COtxMap(whole), OTX::FromJSON(c.text));
        } else {
            EXPECT_EQ(member.text, nullptr);
            EXPECT_EQ(rest, OTX::FromJSON(c.text));
        }
    }
    // Up to the first NUL byte, the member set aside reads as the sized read of the text before it.
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool read;
    } untilNulCases[] = {{"{\"data\":\"x\\\"\",\"id\":1} \n\0garbage"s, true},
                         {"{\"data\":\"x\"} y\0"s, false},
                         {"{\"data\":\"x\0\"}"s, false},
                         {R"({"id":2,"data":"a\u0000b"}  )"s, true}};
    for (const auto& [text, accepted] : untilNulCases) {
        SCOPED_TRACE(text);
        std::string untilNul = text, sized = text;
        COtxValue rest, expected;
        OTX::SetAsideMember member{"data"}, expectedMember{"data"};
        EXPECT_EQ(OTX::FromJSONInPlace(untilNul.data(), rest, &member), accepted);
        EXPECT_EQ(OTX::FromJSONInPlace(sized.data(), std::strlen(sized.c_str()), expected, &expectedMember), accepted);
        EXPECT_EQ(rest, expected);
        ASSERT_EQ(member.text == nullptr, expectedMember.text == nullptr);
        if (member.text) {
            EXPECT_EQ(std::string(member.text, member.size), std::string(expectedMember.text, expectedMember.size));
        }
    }
    // Refusals read as without a member set aside; a NUL byte within the size is one.
    for (const std::string& bad : {std::string(R"({"data":"x",})"), std::string("{\"data\":\"x\"}\0 ", 14)}) {
        std::string copy = bad;
        COtxValue out;
        OTX::SetAsideMember member{"data"};
        EXPECT_FALSE(OTX::FromJSONInPlace(copy.data(), copy.size(), out, &member));
        EXPECT_EQ(member.text, nullptr);
        try {
            OTX::FromJSON(bad);
            ADD_FAILURE() << "no exception";
        } catch (const COtxException& e) {
            EXPECT_EQ(out.String(), e.Exception());
        }
    }
}

// Records of one shape, read one after another on a thread: each reads as written and stays a
// value of its own when changed.
TEST(JsonTest, RecordsOfOneShapeStayIndependent) {
    const std::string first = R"([{"level":"INFO","subSystem":"APP"},{"level":"INFO","subSystem":"PDU"},)"
                              R"({"level":"INFO","subSystem":"PDU","extra":{"level":"INFO"}},{"subSystem":"INFO"}])";
    COtxValue records = parsed(first);
    ASSERT_EQ(records.List().size(), 4u);
    EXPECT_EQ(records.List()[3], COtxMap({{S("subSystem"), S("INFO")}}));
    COtxValue kept = records.List()[1];
    records.List()[0].Map()[S("level")] = S("TRACE");
    EXPECT_EQ(records.List()[0].Map().at(S("level")), S("TRACE"));
    EXPECT_EQ(records.List()[1].Map().at(S("level")), S("INFO"));
    EXPECT_EQ(kept, COtxMap({{S("level"), S("INFO")}, {S("subSystem"), S("PDU")}}));
    // The next text on the thread keeps nothing of the last one.
    EXPECT_EQ(parsed(R"([{"level":"WARN","subSystem":"APP"},{"level":5,"other":"INFO"}])"),
              COtxList({COtxMap({{S("level"), S("WARN")}, {S("subSystem"), S("APP")}}),
                        COtxMap({{S("level"), I(5)}, {S("other"), S("INFO")}})}));
    // Duplicate keys and typed forms among records of one shape.
    EXPECT_EQ(parsed(R"([{"a":"x","a":"y"},{"a":"y","a":"x"},{"ByteField":"0A"},{"ByteField":"0A"}])"),
              COtxList({COtxMap({{S("a"), S("y")}}), COtxMap({{S("a"), S("x")}}), COtxByteField({0x0A}),
                        COtxByteField({0x0A})}));
}

// Short keys and texts that repeat from one text to the next: values read on one thread live on
// and are dropped on others, while the reading thread goes on and after it has ended.
TEST(JsonTest, RepeatedShortTextsOutliveTheirReaderAcrossThreads) {
    const std::string message = R"({"id":7,"response":"Echo","type":"Success","value":"0123456789abcde"})";
    const COtxValue expected = COtxMap(
        {{S("id"), I(7)}, {S("response"), S("Echo")}, {S("type"), S("Success")}, {S("value"), S("0123456789abcde")}});
    std::mutex lock;
    std::condition_variable changed;
    std::deque<COtxValue> handed;
    bool done = false;
    std::vector<COtxValue> kept;
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            COtxValue value;
            EXPECT_TRUE(OTX::FromJSON(message.c_str(), value));
            std::lock_guard guard(lock);
            handed.push_back(std::move(value));
            changed.notify_one();
        }
        std::lock_guard guard(lock);
        done = true;
        changed.notify_one();
    });
    int taken = 0, equal = 0;
    for (;;) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return done || !handed.empty(); });
        if (handed.empty()) break;
        COtxValue value = std::move(handed.front());
        handed.pop_front();
        guard.unlock();
        if (value == expected) ++equal;
        if (++taken % 5000 == 0) kept.push_back(value);  // the others are dropped here
    }
    reader.join();
    EXPECT_EQ(equal, 20000);
    // The reading thread has ended, and with it its own references; the values kept here still
    // read as they were.
    for (const COtxValue& value : kept) EXPECT_EQ(value.ToJSON().String(), message);
}

// Many distinct short texts, read one after another on a thread, each read as written, while
// values read before keep theirs.
TEST(JsonTest, ManyDistinctShortTextsReadAsWritten) {
    std::vector<COtxValue> values;
    for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string(i), text = "t" + std::to_string(i * 7);
        values.push_back(parsed("{\"" + key + "\":\"" + text + "\",\"" + text + "\":[\"" + key + "\"]}"));
        ASSERT_EQ(values.back(), COtxMap({{S(key), S(text)}, {S(text), COtxList({S(key)})}})) << i;
    }
    for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string(i), text = "t" + std::to_string(i * 7);
        EXPECT_EQ(values[static_cast<size_t>(i)].Map().at(S(key)), S(text)) << i;
    }
}
