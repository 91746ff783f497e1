// Strings read a block at a time: every way of reading a text finds each escape, each closing
// quote and each refused byte wherever it stands against the blocks, and reads no block past
// the text's end.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/Valdex/StringScan.h"
#include "outside/Valdex/Valdex.h"

namespace {

// Room to place a text at any offset from a 64-byte boundary, with whole blocks of room before
// and after it.
class PlacedText {
public:
    PlacedText(const std::string& text, std::size_t shift) : storage_(text.size() + 1 + 192) {
        char* base = storage_.data();
        base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
        at_ = base + shift;
        std::memcpy(at_, text.c_str(), text.size() + 1);
    }
    char* get() { return at_; }

private:
    std::vector<char> storage_;
    char* at_;
};

// What every form of reading gives for a text: the string read, or the refusal.
struct Reading {
    bool ok = false;
    std::string result;  // the string, or the parser's message
};

Reading readAll(const std::string& json, std::size_t shift) {
    COtxValue value;
    Reading whole{OTX::FromJSON(json.c_str(), value), value.String()};

    PlacedText inPlace(json, shift);
    COtxValue placed;
    EXPECT_EQ(OTX::FromJSONInPlace(inPlace.get(), json.size(), placed), whole.ok) << json << " at " << shift;
    EXPECT_EQ(placed.String(), whole.result) << json << " at " << shift;

    PlacedText checked(json, shift);
    std::string error;
    EXPECT_EQ(OTX::CheckJSON(checked.get(), json.size(), error), whole.ok) << json << " at " << shift;
    if (!whole.ok) {
        EXPECT_EQ(error, whole.result) << json << " at " << shift;
    }

    // The same string as the set-aside member of an envelope.
    const std::string envelope = "{\"data\":" + json + ",\"id\":1,\"part\":1,\"totalParts\":1}";
    PlacedText flatText(envelope, shift);
    OTX::FlatMembers flat;
    flat.text.key = "data";
    flat.integerKeys = {"id", "part", "totalParts"};
    COtxValue rest;
    const bool flatOk = OTX::FromJSONInPlace(flatText.get(), envelope.size(), rest, flat);
    EXPECT_EQ(flatOk, whole.ok) << envelope << " at " << shift;
    if (flatOk && whole.ok) {
        EXPECT_TRUE(flat.plain);
        EXPECT_EQ(std::string(flat.text.text, flat.text.size), whole.result) << envelope << " at " << shift;
    }
    return whole;
}

#if defined(__x86_64__)
// Both block sizes, the wider one where the processor has it, against the bytes one by one.
TEST(StringScanTest, BlockScansStopAtTheFirstQuoteBackslashOrControl) {
    using Scan = const char* (*)(const char*);
    std::vector<Scan> scans{OTX::reading::detail::plainRunEnd16};
    if (OTX::reading::detail::has32ByteBlocks()) scans.push_back(OTX::reading::detail::plainRunEnd32);
    // Plain bytes, those next to the ones looked for among them.
    const std::string plain = " !#[]az\x7f\x80\xff";
    for (const char special : {'"', '\\', '\0', '\x01', '\x1f'}) {
        for (std::size_t length = 0; length <= 100; ++length) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text += plain[(i * 7 + length) % plain.size()];
            text += special;
            text += "tail\"";
            for (std::size_t shift = 0; shift < 64; ++shift) {
                PlacedText placed(text, shift);
                for (const Scan scan : scans) {
                    ASSERT_EQ(scan(placed.get()) - placed.get(), static_cast<std::ptrdiff_t>(length))
                        << int(special) << " after " << length << " at " << shift;
                }
            }
        }
    }
}
#endif

TEST(StringScanTest, EscapesAndRefusedBytesFoundAtEveryOffsetAndAlignment) {
    const struct {
        const char* written;  // in the JSON text
        std::string read;     // in the string; empty: the text is refused
    } specials[] = {
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\n", "\n"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u0000", std::string(1, '\0')},
        {"\x7f", "\x7f"},
        {"\xff", "\xff"},
        {"\x01", ""},
        {"\x1f", ""},
    };
    for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 96, 97, 130}) {
        for (std::size_t pos = 0; pos <= length; ++pos) {
            for (const auto& special : specials) {
                const std::string before(pos, 'a'), after(length - pos, 'b');
                const std::string json = "\"" + before + special.written + after + "\"";
                for (std::size_t shift = 0; shift < 64; shift += (length > 33 ? 7 : 1)) {
                    const Reading r = readAll(json, shift);
                    if (special.read.empty()) {
                        EXPECT_FALSE(r.ok) << json;
                        EXPECT_EQ(r.result, "JSON parse error at offset " + std::to_string(pos + 1) +
                                                ": Invalid escape character in string.");
                    } else {
                        ASSERT_TRUE(r.ok) << json << ": " << r.result;
                        EXPECT_EQ(r.result, before + special.read + after) << json << " at " << shift;
                    }
                }
            }
        }
    }
}

// Plain runs between escapes of a long string move back by the bytes that the escapes before
// them saved.
TEST(StringScanTest, LongStringWithEscapesAmongItsRunsReadsWhole) {
    std::string expected, json = "\"";
    for (int i = 0; i < 3000; ++i) {
        const std::string run(static_cast<std::size_t>(i * 37 % 301), static_cast<char>('a' + i % 26));
        expected += run;
        json += run;
        if (i % 3 == 0) {
            expected += '"';
            json += "\\\"";
        } else if (i % 3 == 1) {
            expected += "\xE2\x82\xAC";
            json += "\\u20ac";
        }
    }
    json += "\"";
    for (const std::size_t shift : {0, 1, 17, 31}) {
        const Reading r = readAll(json, shift);
        ASSERT_TRUE(r.ok) << r.result;
        EXPECT_EQ(r.result, expected);
    }
}

// A text whose end is the last byte before a page that cannot be read, and one whose start is
// the first byte after such a page: neither is read beyond.
TEST(StringScanTest, NothingIsReadBeyondTheTextsPages) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* pages =
        static_cast<char*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(pages, page, PROT_NONE), 0);
    ASSERT_EQ(::mprotect(pages + 2 * page, page, PROT_NONE), 0);
    char* const first = pages + page;
    for (const std::string& json :
         {std::string("\"") + std::string(100, 'x') + "\"", std::string("\"\\\"abc\""), std::string("\"open")}) {
        // At the end of the readable page, its 0 the page's last byte.
        char* const atEnd = first + page - json.size() - 1;
        std::memcpy(atEnd, json.c_str(), json.size() + 1);
        COtxValue value;
        const bool read = OTX::FromJSONInPlace(atEnd, json.size(), value);
        EXPECT_EQ(read, json != "\"open") << json;
        std::memcpy(atEnd, json.c_str(), json.size() + 1);
        std::string error;
        EXPECT_EQ(OTX::CheckJSON(atEnd, json.size(), error), read);
        // At the start of the readable page.
        std::memcpy(first, json.c_str(), json.size() + 1);
        EXPECT_EQ(OTX::FromJSON(first, value), read) << json;
    }
    ::munmap(pages, 3 * page);
}

}  // namespace
