// DDP reader: containers from memory, file and non-seekable streams; hostile containers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RuntimeLibrary/DDPObject.h"
#include "RuntimeLibrary/tools/DdpContainer.h"
#include "testsupport/TestEnv.h"

// Largest single allocation of this program since the last reset, to show that length fields
// never make the reader allocate what the data does not hold.
namespace {
// Atomic because allocations may come from several threads. Its constant initialisation takes
// place before dynamic initialisers run, so allocations made during start-up already find a valid
// value.
std::atomic<std::size_t> g_largestAllocation{0};
}

// Replaces the global operator new for the whole program; the default array form forwards to it,
// so arrays are counted as well.
void* operator new(std::size_t size) {
    std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads seen, so with size 500 and seen
    // 100, another thread storing 800 makes the exchange fail, seen becomes 800 and the loop ends
    // without lowering the value.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    // operator new must not return null for size 0, which malloc(0) may do, so at least one byte
    // is requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair is malloc/free; GCC's check cannot see that new and delete match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Vorm::DDP::DDPEntries;
using Vorm::DDP::DDPObject;
using vormtools::ddpEntry;
using vormtools::ddpHeader;
using vormtools::ddpLength;

// A stream buffer that cannot seek and hands out its bytes in small pieces, like a decoder.
class TrickleBuf : public std::streambuf {
public:
    explicit TrickleBuf(std::string data) : m_data(std::move(data)) {}

protected:
    // Hands out at most 1000 bytes at a time: 2500 bytes arrive as 1000, 1000 and 500. Seeking
    // fails because the inherited seek functions are not overridden.
    int_type underflow() override {
        if (m_pos >= m_data.size()) return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(m_data.size() - m_pos, 1000);
        char* start = m_data.data() + m_pos;
        setg(start, start, start + n);
        m_pos += n;
        // The conversion keeps a byte 0xFF apart from the end-of-file value.
        return traits_type::to_int_type(*start);
    }

private:
    std::string m_data;
    std::size_t m_pos = 0;
};

enum class Source { StringStream, Membuf, File, NonSeekable };

std::string sourceName(Source s) {
    switch (s) {
        case Source::StringStream:
            return "StringStream";
        case Source::Membuf:
            return "Membuf";
        case Source::File:
            return "File";
        case Source::NonSeekable:
            return "NonSeekable";
    }
    return "?";
}

// GoogleTest finds this function by its argument type and uses it to print the parameter by name.
void PrintTo(Source s, std::ostream* os) { *os << sourceName(s); }

// Reads a container from the chosen kind of stream; returns the error text or "".
struct ReadResult {
    DDPEntries entries;
    std::string error;
};

// The stream, and for File the directory too, is gone when this returns, while the entries are
// read by the caller afterwards. Their contents must therefore not depend on the source.
ReadResult readFrom(Source source, const std::string& bytes) {
    DDPObject object(12);
    ReadResult result;
    // Entries are collected after a failure as well, so cases can state which ones were kept. Only
    // runtime_error is turned into text; a std::bad_alloc from an oversized request would escape
    // and fail the test.
    auto run = [&](std::istream& in) {
        try {
            in >> object;
        } catch (const std::runtime_error& e) {
            result.error = e.what();
        }
        result.entries = object.GetEntries();
    };
    switch (source) {
        case Source::StringStream: {
            std::istringstream in(bytes);
            run(in);
            break;
        }
        case Source::Membuf: {
            membuf buf;
            // Writing leaves the read position at 0 and moves the read end to the write position,
            // so the bytes written are readable and the unused rest of the storage is not.
            buf.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            std::istream in(&buf);
            in.seekg(0);
            run(in);
            break;
        }
        case Source::File: {
            vormtest::TempDir dir;
            {
                std::ofstream out(dir / "container.ddp", std::ios::binary);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
            std::ifstream in(dir / "container.ddp", std::ios::binary);
            run(in);
            break;
        }
        case Source::NonSeekable: {
            TrickleBuf buf(bytes);
            std::istream in(&buf);
            run(in);
            break;
        }
    }
    return result;
}

// Reads from the sink's current position to its end and so uses it up; a second call on the same
// sink yields an empty string.
std::string contentOf(const std::shared_ptr<Vorm::DDP::InputSink>& sink) {
    std::string out;
    for (char c; sink->get(c);) out += c;
    return out;
}

// "name:type=content" per entry in map order.
std::vector<std::string> describe(const DDPEntries& entries) {
    std::vector<std::string> out;
    for (const auto& [key, sink] : entries) out.push_back(key.name + ":" + key.type + "=" + contentOf(sink));
    return out;
}

class DDPObjectTest : public testing::TestWithParam<Source> {};

// Both expectations are checked for each case: an empty error means success, and a case with an
// error still lists the entries read before the fault.
struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> entries;
    std::string error;
};

std::vector<Case> containerCases() {
    const std::string h = ddpHeader();
    // An entry is the name, '|', the type, '|', a four-byte length and then the content without a
    // terminator.
    const std::string a = ddpEntry("a", "OTX", "<otx/>");
    // Keys compare as the joined text "name:type": "a b\n:x" sorts before "a:PDX" because a blank
    // is less than ':', and "a:b" with "c" meets "a" with "b:c" in one key. A missing separator
    // ends reading quietly, while a short length or content is an error. Names of 4096 bytes pass,
    // types of 4097 fail. Version 4294967308 is 2^32 + 12, so cutting it to 32 bits would wrongly
    // yield 12. Strings with embedded zeros need their explicit length.
    return {
        {"header only", h, {}, ""},
        {"header without separator", "{\"filetype\":\"DDP\",\"version\":12}", {}, ""},
        {"header with further members and blanks",
         " {\"x\":[1,{\"y\":null}],\"version\":12 , \"filetype\":\"DDP\",\"z\":\"q\"}\n|" + a,
         {"a:OTX=<otx/>"},
         ""},
        {"entries ordered by name and type",
         h + ddpEntry("b", "OTX", "2") + ddpEntry("a", "PDX", "1") + ddpEntry("a b\n", "x", "3"),
         {"a b\n:x=3", "a:PDX=1", "b:OTX=2"},
         ""},
        {"later entry replaces earlier", h + a + ddpEntry("a", "OTX", "new"), {"a:OTX=new"}, ""},
        {"equal key texts are one key", h + ddpEntry("a:b", "c", "1") + ddpEntry("a", "b:c", "2"), {"a:b:c=2"}, ""},
        {"empty content", h + ddpEntry("e", "CONTEXT", ""), {"e:CONTEXT="}, ""},
        {"content holds separators and zeros",
         h + ddpEntry("n", "ODX", std::string("|\0|x", 4)),
         {std::string("n:ODX=|\0|x", 10)},
         ""},
        {"empty name ends reading", h + a + "||" + ddpEntry("b", "OTX", "x"), {"a:OTX=<otx/>"}, ""},
        {"name without separator ends reading", h + a + "trailing", {"a:OTX=<otx/>"}, ""},
        {"type without separator ends reading", h + "a|OTX" + ddpLength(3) + "abc", {}, ""},
        {"long trailing bytes without separator", h + a + std::string(20000, 'j'), {"a:OTX=<otx/>"}, ""},
        {"length field cut short",
         h + a + "b|OTX|" + std::string("\0\0", 2),
         {"a:OTX=<otx/>"},
         "Error reading content from DDP stream"},
        {"content cut short",
         h + a + "b|OTX|" + ddpLength(10) + "12345",
         {"a:OTX=<otx/>"},
         "Error reading content from DDP stream: 3"},
        {"length 0xFFFFFFFF",
         h + a + "b|OTX|" + ddpLength(0xFFFFFFFFu) + "xyz",
         {"a:OTX=<otx/>"},
         "Error reading content from DDP stream: 3"},
        {"length 0xFFFFFFFF without content",
         h + "b|OTX|" + ddpLength(0xFFFFFFFFu),
         {},
         "Error reading content from DDP stream: 3"},
        {"over-long name",
         h + a + std::string(5000, 'n') + "|OTX|" + ddpLength(0),
         {"a:OTX=<otx/>"},
         "Invalid DDP entry: name or type longer than 4096 bytes"},
        {"over-long type",
         h + "n|" + std::string(4097, 't') + "|" + ddpLength(0),
         {},
         "Invalid DDP entry: name or type longer than 4096 bytes"},
        {"name of 4096 bytes", h + ddpEntry(std::string(4096, 'n'), "T", "c"), {std::string(4096, 'n') + ":T=c"}, ""},
        {"empty stream", "", {}, "Invalid DDP header"},
        {"separator at once", "|", {}, "Invalid DDP header"},
        {"header not JSON", "DDP 12|", {}, "Invalid DDP header"},
        {"header JSON with trailing text", "{\"filetype\":\"DDP\",\"version\":12}x|", {}, "Invalid DDP header"},
        {"header is an array", "[\"DDP\",12]|", {}, "Invalid DDP header"},
        {"header lacks version", "{\"filetype\":\"DDP\"}|", {}, "Invalid DDP header"},
        {"header lacks filetype", "{\"version\":12}|", {}, "Invalid DDP header"},
        {"version is a string", "{\"filetype\":\"DDP\",\"version\":\"12\"}|", {}, "Invalid DDP header"},
        {"version is not whole", "{\"filetype\":\"DDP\",\"version\":12.5}|", {}, "Invalid DDP header"},
        {"filetype is a number", "{\"filetype\":1,\"version\":12}|", {}, "Invalid DDP header"},
        {"header over 64 KiB",
         "{\"filetype\":\"DDP\",\"version\":12,\"pad\":\"" + std::string(70000, ' ') + "\"}|" + a,
         {},
         "Invalid DDP header"},
        {"file type in lower case", ddpHeader(12, "ddp") + a, {}, "Unrecognised file type: ddp"},
        {"escaped file type", "{\"filetype\":\"D\\u00e9P\",\"version\":12}|", {}, "Unrecognised file type: D\xc3\xa9P"},
        {"version 11", ddpHeader(11) + a, {}, "Unsupported DDP version: 11"},
        {"negative version", ddpHeader(-12) + a, {}, "Unsupported DDP version: -12"},
        {"version past 32 bits",
         "{\"filetype\":\"DDP\",\"version\":4294967308}|" + a,
         {},
         "Unsupported DDP version: 4294967308"},
    };
}

TEST_P(DDPObjectTest, ContainersReadAsSpecifiedOrFailCleanly) {
    for (const auto& c : containerCases()) {
        SCOPED_TRACE(c.what);
        // Reset after the case's bytes are built, so that they do not count. The bound below is
        // the container's size plus 2 MiB (2097152 bytes); reserving the claimed 0xFFFFFFFF bytes,
        // almost 4 GiB, would exceed it by far.
        g_largestAllocation = 0;
        const ReadResult result = readFrom(GetParam(), c.bytes);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(describe(result.entries), c.entries);
        // Nothing is allocated far beyond what the container holds: file buffers and the
        // chunk of a non-seekable source are the constant part.
        EXPECT_LE(g_largestAllocation.load(), c.bytes.size() + (2u << 20));
    }
}

TEST_P(DDPObjectTest, LargeEntriesArriveWhole) {
    std::string big(3u << 20, '\0');
    // The values run 0, 16, 32 and so on, and the pattern repeats only after 2048 bytes, so
    // 1000-byte pieces that were swapped or delivered twice would show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
    const std::string bytes = ddpHeader() + ddpEntry("seq", "OTX", big) + ddpEntry("ctx", "CONTEXT", "{}");
    const ReadResult result = readFrom(GetParam(), bytes);
    ASSERT_EQ(result.error, "");
    // Asserted before the lookups, because at() throws when a key is missing. The small second
    // entry also shows that reading resumed exactly behind the large one.
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(contentOf(result.entries.at({"seq", "OTX"})), big);
    EXPECT_EQ(contentOf(result.entries.at({"ctx", "CONTEXT"})), "{}");
}

// Runs each parameterised test once per kind of stream, with the stream's name as the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Sources, DDPObjectTest,
                         testing::Values(Source::StringStream, Source::Membuf, Source::File, Source::NonSeekable),
                         [](const auto& info) { return sourceName(info.param); });

TEST(DDPObjectStreams, EntryStreamsAreSharedAndOutliveTheObject) {
    std::istringstream in(ddpHeader() + ddpEntry("a", "OTX", "abc") + ddpEntry("b", "ODX", ""));
    std::shared_ptr<Vorm::DDP::InputSink> kept;
    {
        DDPObject object(12);
        std::istream& returned = in >> object;
        EXPECT_EQ(&returned, &in);
        const DDPEntries first = object.GetEntries();
        const DDPEntries second = object.GetEntries();
        // Compares the pointers: both maps share one stream per entry, and therefore also its read
        // position.
        EXPECT_EQ(first.at({"a", "OTX"}), second.at({"a", "OTX"}));
        kept = first.at({"a", "OTX"});
        EXPECT_EQ(kept->get(), 'a');
        // An empty entry reports end of file at once.
        EXPECT_EQ(first.at({"b", "ODX"})->get(), std::char_traits<char>::eof());
    }
    // The 'a' was already taken through the same stream above, so "bc" is left, although the
    // object and both maps no longer exist.
    EXPECT_EQ(contentOf(kept), "bc");
}

TEST(DDPObjectStreams, ReadingAgainReplacesTheEntriesAndHonoursTheExpectedVersion) {
    DDPObject object(7);
    std::istringstream first(ddpHeader(7) + ddpEntry("a", "OTX", "1"));
    object.Read(first);
    EXPECT_EQ(object.GetEntries().size(), 1u);
    std::istringstream second(ddpHeader(7) + ddpEntry("b", "OTX", "2"));
    object.Read(second);
    // The entry "a" of the first read is gone: a new read replaces the entries instead of adding
    // to them.
    EXPECT_EQ(describe(object.GetEntries()), std::vector<std::string>{"b:OTX=2"});
    std::istringstream wrong(ddpHeader(12));
    try {
        object.Read(wrong);
        FAIL() << "version 12 accepted by an object that expects 7";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported DDP version: 12");
    }
    // A rejected header also empties the object, so the entry "b" from the previous read is not
    // left behind.
    EXPECT_TRUE(object.GetEntries().empty());
}

TEST(DDPObjectStreams, LengthFieldIsBigEndian) {
    // The length bytes 00 00 01 00 mean 1 * 256 = 256. Read in the opposite order they would give
    // 65536, more than the stream holds, and the read would fail. The entry "y" shows that reading
    // goes on right after the 256 bytes.
    std::istringstream in(ddpHeader() + "x|BIN|" + std::string("\0\0\x01\0", 4) + std::string(256, 'q') +
                          ddpEntry("y", "BIN", "z"));
    DDPObject object(12);
    in >> object;
    const auto entries = object.GetEntries();
    EXPECT_EQ(contentOf(entries.at({"x", "BIN"})), std::string(256, 'q'));
    EXPECT_EQ(contentOf(entries.at({"y", "BIN"})), "z");
}

}  // namespace
