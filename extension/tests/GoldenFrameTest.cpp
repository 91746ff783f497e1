// Exact bytes on the wire, both ways: frame headers, envelope and response key order, escapes
// and where long texts are cut. Captured from a known-good build; any change here is a change of
// the protocol that peers would see.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extension/CommandInterfaceImpl.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "extension/ResponseType.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "util/Base64.h"

namespace {

using namespace vormextension;
using vormtest::mapOf;
using vormtest::MemoryChannel;

// Short streams as "[payload length]payload" per frame; long ones as the frame count, each
// payload length and an FNV-1a hash of the whole stream.
std::string describe(const std::string& stream) {
    const std::vector<std::string> frames = vormtest::splitFrames(stream);
    std::string out;
    if (stream.size() <= 600) {
        for (const std::string& f : frames) out += "[" + std::to_string(f.size()) + "]" + f;
        return out;
    }
    uint64_t hash = 14695981039346656037ull;
    // unsigned char matters: as a signed char, a byte such as 0xE2 would widen to a negative
    // number and flip all the upper bits of the hash. The stream is hashed whole, so the frame
    // headers count too.
    for (unsigned char c : stream) hash = (hash ^ c) * 1099511628211ull;
    out = "frames=" + std::to_string(frames.size()) + " sizes=";
    for (const std::string& f : frames) out += std::to_string(f.size()) + ",";
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return out + " fnv=" + hex;
}

// The zero byte is added apart, since building a string from a literal stops at its first zero. On
// the wire the quote, the backslash and the control characters below 0x20 are escaped, with hex
// digits in upper case, while the slash, 0x7F and the characters beyond ASCII go out as they are.
const std::string Escapes =
    std::string("q\"b\\s/c\b\f\n\r\t\x01\x1f\x7f u\xc3\xa4\xe2\x82\xac\xf0\x9d\x84\x9e") + std::string(1, '\0') + "end";
// Four bytes here belong to no whole character: 0xFF, a 0xC3 followed by y, and a final 0xE2 0x82
// cut short. Each goes out as its own U+FFFD, so these 6 bytes become 14.
const std::string NotUtf8 = "x\xff\xc3y\xe2\x82";

// Values whose text form is easily changed: 9007199254740993 is 2^53 + 1 and would end in 2 after
// a trip through a double, 3.0 must keep its fraction, and the keys come out in byte order,
// "Upper" before "big", whatever the order here.
COtxValue values() {
    return mapOf({{"int", COtxInt(-42, 2)},
                  {"big", COtxInt(9007199254740993LL, 2)},
                  {"float", COtxFloat(0.1)},
                  {"whole", COtxFloat(3.0)},
                  {"huge", COtxFloat(1e300)},
                  {"yes", COtxBool(true)},
                  {"no", COtxBool(false)},
                  {"none", COtxValue()},
                  {"list", COtxList(OTX::ValueList{COtxInt(1, 2), COtxString("two"), COtxMap()})},
                  {"Upper", COtxString("sorted before lower")}});
}

// Long texts that the sender cuts: plain, all escaped, many-byte characters across cuts.
std::vector<std::string> longTexts() {
    std::string euro;
    for (int i = 0; i < 400000; ++i) euro += "\xe2\x82\xac";
    return {std::string(1536 * 1024, 'a'), std::string(300000, '\x01'), std::string(600000, '"'),
            std::string(524287, 'b') + euro};
}

// The answer to a request for a file: its bytes as base64 text beside the file name.
COtxValue fileAnswer() {
    // One byte past 3 MiB leaves base64 with an incomplete last group: 3,145,729 bytes give
    // 4,194,308 characters, four more than eight pieces of 524,288, hence the ninth frame.
    std::string bytes(3 * 1024 * 1024 + 1, '\0');
    // A computed pattern rather than random bytes, since the hash of the stream must be the same
    // in each run.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return mapOf({{"fileEncodedBase64", COtxString(VormUtil::base64Encode(bytes))}, {"filename", COtxString("big.png")}});
}

// Long texts among short ones in a list, many-byte characters across the cuts.
COtxValue mixedList() {
    std::string euro;
    for (int i = 0; i < 200000; ++i) euro += "\xe2\x82\xac";
    return COtxList(OTX::ValueList{COtxString(std::string(600000, 'a')), COtxString("q\"b\\"), COtxInt(7, 2),
                                   COtxString(euro), mapOf({{"inner", COtxString(std::string(70000, 'c'))}}),
                                   COtxString(std::string(65535, 'd'))});
}

// A long text beside one that is not UTF-8.
COtxValue longBesideNotUtf8() {
    return mapOf({{"long", COtxString(std::string(700000, 'e'))}, {"bad", COtxString(NotUtf8)}});
}

// The extension side: responses of each type through the dispatcher and the message interface.
std::string extensionSide(const std::vector<std::pair<int, COtxValue>>& responses) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    auto dispatcher = std::make_shared<CommandInterfaceImpl>(messages);
    int id = 0;
    for (const auto& [type, value] : responses) dispatcher->sendResponse(type, "Echo", COtxInt(++id, 2), value);
    // The output is read only once the dispatcher is shut down; requesterSide likewise lets its
    // link go out of scope first.
    dispatcher->shutdown();
    return channel->output();
}

// The requester side: requests through the requester.
std::string requesterSide(const std::vector<COtxValue>& parameters) {
    auto channel = std::make_shared<MemoryChannel>(std::string(), true);
    auto queue = std::make_shared<ResponseQueue>();
    {
        ExtensionInterfaceImpl link(queue, channel);
        int id = 0;
        for (const COtxValue& p : parameters) link.request("Echo", COtxInt(++id, 2), p);
    }
    return channel->output();
}

struct Golden {
    const char* name;
    // A plain function pointer, to which the table's lambdas convert because they capture nothing.
    // The long texts are built only when an entry runs.
    std::string (*make)();
    const char* expected;
};

const Golden Table[] = {
    {"response types",
     [] {
         return extensionSide({{Success, COtxString("done")},
                               {Progress, COtxInt(50, 2)},
                               {Event, COtxMap()},
                               {Fail, COtxString("bad")}});
     },
     "[114]{\"data\":\"{\\\"id\\\":1,\\\"response\\\":\\\"Echo\\\",\\\"type\\\":\\\"Success"
     "\\\",\\\"value\\\":\\\"done\\\"}\",\"id\":1,\"part\":1,\"totalParts\":1}[109]{\"data\""
     ":\"{\\\"id\\\":2,\\\"response\\\":\\\"Echo\\\",\\\"type\\\":\\\"Progress\\\",\\\"value"
     "\\\":50}\",\"id\":2,\"part\":1,\"totalParts\":1}[106]{\"data\":\"{\\\"id\\\":3,\\\"res"
     "ponse\\\":\\\"Echo\\\",\\\"type\\\":\\\"Event\\\",\\\"value\\\":{}}\",\"id\":3,\"part"
     "\":1,\"totalParts\":1}[110]{\"data\":\"{\\\"id\\\":4,\\\"response\\\":\\\"Echo\\\",\\"
     "\"type\\\":\\\"Fail\\\",\\\"value\\\":\\\"bad\\\"}\",\"id\":4,\"part\":1,\"totalParts"
     "\":1}"},
    {"response values",
     [] {
         return extensionSide({{Success, values()}});
     },
     "[286]{\"data\":\"{\\\"id\\\":1,\\\"response\\\":\\\"Echo\\\",\\\"type\\\":\\\"Success"
     "\\\",\\\"value\\\":{\\\"Upper\\\":\\\"sorted before lower\\\",\\\"big\\\":900719925474"
     "0993,\\\"float\\\":0.1,\\\"huge\\\":1e+300,\\\"int\\\":-42,\\\"list\\\":[1,\\\"two\\\""
     ",{}],\\\"no\\\":false,\\\"none\\\":null,\\\"whole\\\":3.0,\\\"yes\\\":true}}\",\"id\":"
     "1,\"part\":1,\"totalParts\":1}"},
    {"response escapes",
     [] {
         return extensionSide({{Success, COtxString(Escapes)}});
     },
     "[174]{\"data\":\"{\\\"id\\\":1,\\\"response\\\":\\\"Echo\\\",\\\"type\\\":\\\"Success"
     "\\\",\\\"value\\\":\\\"q\\\\\\\"b\\\\\\\\s/c\\\\b\\\\f\\\\n\\\\r\\\\t\\\\u0001\\\\u001"
     "F\x7f u\xc3\xa4\xe2\x82\xac\xf0\x9d\x84\x9e\\\\u0000end\\\"}\",\"id\":1,\"part\":1,\"t"
     "otalParts\":1}"},
    {"response not UTF-8",
     [] {
         return extensionSide({{Success, COtxString(NotUtf8)}});
     },
     "[124]{\"data\":\"{\\\"id\\\":1,\\\"response\\\":\\\"Echo\\\",\\\"type\\\":\\\"Success"
     "\\\",\\\"value\\\":\\\"x\xef\xbf\xbd\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbd\\\"}\",\"id"
     "\":1,\"part\":1,\"totalParts\":1}"},
    {"request",
     [] {
         return requesterSide({mapOf({{"text", COtxString("hello")}}), COtxMap()});
     },
     "[109]{\"data\":\"{\\\"id\\\":1,\\\"parameters\\\":{\\\"text\\\":\\\"hello\\\"},\\\"req"
     "uest\\\":\\\"Echo\\\"}\",\"id\":1,\"part\":1,\"totalParts\":1}[91]{\"data\":\"{\\\"id"
     "\\\":2,\\\"parameters\\\":{},\\\"request\\\":\\\"Echo\\\"}\",\"id\":2,\"part\":1,\"tot"
     "alParts\":1}"},
    {"request values", [] { return requesterSide({values()}); },
     "[269]{\"data\":\"{\\\"id\\\":1,\\\"parameters\\\":{\\\"Upper\\\":\\\"sorted before low"
     "er\\\",\\\"big\\\":9007199254740993,\\\"float\\\":0.1,\\\"huge\\\":1e+300,\\\"int\\\":"
     "-42,\\\"list\\\":[1,\\\"two\\\",{}],\\\"no\\\":false,\\\"none\\\":null,\\\"whole\\\":3"
     ".0,\\\"yes\\\":true},\\\"request\\\":\\\"Echo\\\"}\",\"id\":1,\"part\":1,\"totalParts"
     "\":1}"},
    {"request escapes",
     [] {
         return requesterSide({mapOf({{"text", COtxString(Escapes)}})});
     },
     "[168]{\"data\":\"{\\\"id\\\":1,\\\"parameters\\\":{\\\"text\\\":\\\"q\\\\\\\"b\\\\\\\\"
     "s/c\\\\b\\\\f\\\\n\\\\r\\\\t\\\\u0001\\\\u001F\x7f u\xc3\xa4\xe2\x82\xac\xf0\x9d\x84"
     "\x9e\\\\u0000end\\\"},\\\"request\\\":\\\"Echo\\\"}\",\"id\":1,\"part\":1,\"totalParts"
     "\":1}"},
    {"response long 0",
     [] {
         // The envelope's own keys take 42 bytes here, so a full piece of plain text gives 524288
         // + 42 = 524330. The first frame has 13 more, one backslash for each quote in the
         // message's opening. That opening and the closing "} add 54 bytes to the text of exactly
         // three pieces, which makes the fourth frame: 54 + 1 + 42 = 97.
         return extensionSide({{Success, COtxString(longTexts()[0])}});
     },
     "frames=4 sizes=524343,524330,524330,97, fnv=eae90692b69a621b"},
    {"response long 1",
     [] {
         // Each byte becomes a 6-byte escape in the message and gains a second backslash in the
         // envelope. 524288 is not a multiple of 6, so cuts fall inside escapes, and a piece holds
         // 87381 or 87382 backslashes: hence 611711 and 611712.
         return extensionSide({{Success, COtxString(longTexts()[1])}});
     },
     "frames=4 sizes=611716,611711,611712,265097, fnv=86c8f5e2dd796efa"},
    {"response long 2",
     [] {
         // A quote takes 2 bytes in the message and 4 in the envelope. A full piece of 524288
         // would reach 1048576 bytes before the envelope's keys, so these pieces are cut shorter
         // and the frames stay below 1 MiB.
         return extensionSide({{Success, COtxString(longTexts()[2])}});
     },
     "frames=3 sizes=1048361,1048360,303473, fnv=a6b70628f08848f8"},
    {"response long 3",
     [] {
         // The second piece starts with the last 51 of the b's, then has room for 174745 whole
         // characters of 3 bytes and 2 bytes of the next. The cut moves back to 524286, which
         // gives 524328 with the keys.
         return extensionSide({{Success, COtxString(longTexts()[3])}});
     },
     "frames=4 sizes=524343,524328,524328,151524, fnv=657f89361040eb9f"},
    {"response file",
     [] {
         return extensionSide({{Success, fileAnswer()}});
     },
     "frames=9 sizes=524345,524330,524330,524330,524330,524330,524330,524330,148, fnv=4fa00f0a06160d36"},
    {"response mixed list",
     [] {
         return extensionSide({{Success, mixedList()}});
     },
     "frames=3 sizes=524343,524338,287094, fnv=99c6cad51b106b81"},
    {"response long beside not UTF-8",
     [] {
         // Sizes are counted after the bad bytes are replaced, and "bad" sorts before "long", so
         // the first piece holds its 14 replaced bytes and the rest of the long text moves on.
         return extensionSide({{Success, longBesideNotUtf8()}});
     },
     "frames=2 sizes=524349,175841, fnv=deba8901725ee882"},
    {"request long 0",
     [] {
         return requesterSide({mapOf({{"text", COtxString(longTexts()[0])}})});
     },
     "frames=4 sizes=524337,524330,524330,97, fnv=090daea99598cc26"},
    {"request long 1",
     [] {
         return requesterSide({mapOf({{"text", COtxString(longTexts()[1])}})});
     },
     "frames=4 sizes=611714,611711,611711,265094, fnv=33996123bf6cb489"},
    {"request long 3",
     [] {
         // The shorter opening of a request shifts the cuts: 29 b's and 174753 characters fill the
         // second piece exactly, so it keeps all 524288 bytes, and only the third is cut back by
         // 2.
         return requesterSide({mapOf({{"text", COtxString(longTexts()[3])}})});
     },
     "frames=4 sizes=524337,524330,524328,151522, fnv=fd2181560c396d06"},
};

TEST(GoldenFrames, BytesOnTheWireStayTheSame) {
    for (const Golden& g : Table) {
        SCOPED_TRACE(g.name);
        // EXPECT_EQ lets the loop go on, so one run shows each entry that differs, under its name.
        EXPECT_EQ(describe(g.make()), g.expected);
    }
}

}  // namespace
