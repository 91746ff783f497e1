// Cutting messages into envelopes: sizes, UTF-8 boundaries and frames that fit every reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extension/Chunker.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "util/FrameFormat.h"

using namespace vormextension;
using vormtest::MemoryChannel;

namespace {

struct Pieces {
    std::vector<std::string> frames;
    std::vector<std::string> data;
    std::vector<COtxValue> envelopes;
};

Pieces write(const std::string& text, uint32_t number = 1) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    const COtxValue value = COtxString(text);
    Chunker(number, value, MaxChunkSize).writeTo(channel);
    Pieces p;
    p.frames = vormtest::splitFrames(channel->output());
    for (const auto& f : p.frames) {
        p.envelopes.push_back(OTX::FromJSON(f));
        p.data.push_back(OTX::GetParameter(p.envelopes.back(), "data", OTX::StringType).String());
    }
    return p;
}

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    s.resize(bytes - bytes % unit.size());
    return s;
}

// The cut plans with the writer's escaping: never less than the size in the JSON text, and the
// same for every byte but the control characters.
TEST(Chunker, EscapedLengthCoversTheWriter) {
    for (int b = 0; b < 256; ++b) {
        const std::string text(3, static_cast<char>(b));
        const std::size_t written = COtxString(text).ToJSON().String().size() - 2;
        if (b < 0x20) {
            EXPECT_GE(Chunker::escapedLength(text), written) << "byte " << b;
        } else {
            EXPECT_EQ(Chunker::escapedLength(text), written) << "byte " << b;
        }
    }
}

struct CutCase {
    const char* name;
    std::string text;
    std::size_t parts;
};

class ChunkerCuts : public ::testing::TestWithParam<CutCase> {};

// Every piece is at most MaxChunkSize bytes and UTF-8 on its own, every frame fits a reader of
// FrameBufferCapacity, and the pieces joined give the text again.
TEST_P(ChunkerCuts, PiecesFitAndJoin) {
    const CutCase& c = GetParam();
    const Pieces p = write(c.text);
    ASSERT_EQ(p.frames.size(), c.parts);
    std::string joined;
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
        EXPECT_LT(p.frames[i].size(), FrameBufferCapacity);
        EXPECT_LE(p.data[i].size(), static_cast<std::size_t>(MaxChunkSize));
        EXPECT_TRUE(vormtest::isValidUtf8(p.data[i])) << "piece " << i + 1;
        EXPECT_EQ(OTX::GetParameter(p.envelopes[i], "part", OTX::IntegerType).Int(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(OTX::GetParameter(p.envelopes[i], "totalParts", OTX::IntegerType).Int(),
                  static_cast<int64_t>(c.parts));
        joined += p.data[i];
    }
    EXPECT_EQ(joined, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ChunkerCuts,
    ::testing::Values(CutCase{"Empty", "", 0}, CutCase{"OneByte", "x", 1},
                      CutCase{"ExactlyOnePiece", std::string(524288, 'a'), 1},
                      CutCase{"OneByteMore", std::string(524289, 'a'), 2},
                      // 2 bytes each in the JSON text: a piece of 524288 would make a frame of 1 MiB.
                      CutCase{"AllQuotes", std::string(524288, '"'), 2},
                      CutCase{"AllBackslashes", std::string(1100000, '\\'), 3},
                      // 6 bytes each (\u0001).
                      CutCase{"ControlCharacters", std::string(600000, '\x01'), 4},
                      // The most that one frame holds of them, and one more.
                      CutCase{"ControlCharactersFillingOneFrame", std::string(174719, '\x01'), 1},
                      CutCase{"OneControlCharacterMore", std::string(174720, '\x01'), 2},
                      // 524288 is not a multiple of 3: the first cut steps back to a character boundary.
                      CutCase{"ThreeByteCharacters", repeat("\xE2\x82\xAC", 1048576), 3},
                      CutCase{"FourByteCharacters", repeat("\xF0\x9F\x98\x80", 1048580), 3},
                      CutCase{"MixedText", repeat("a\xC3\xA9\"\\\n\xE2\x82\xAC\xF0\x9F\x98\x80z", 2000000), 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chunker, BoundaryCutKeepsCharactersWhole) {
    // 524287 ASCII bytes, then a 3-byte character across the 524288 mark.
    const std::string text = std::string(524287, 'a') + "\xE2\x82\xAC" + "tail";
    const Pieces p = write(text);
    ASSERT_EQ(p.data.size(), 2u);
    EXPECT_EQ(p.data[0].size(), 524287u);
    EXPECT_EQ(p.data[1],
              "\xE2\x82\xAC"
              "tail");
}

TEST(Chunker, TextThatIsNotUtf8IsStillCutBySize) {
    const std::string text(600000, '\x80');
    const Pieces p = write(text);
    ASSERT_EQ(p.data.size(), 2u);
    EXPECT_EQ(p.data[0].size(), 524288u);
    EXPECT_EQ(p.data[0] + p.data[1], text);
}

TEST(Chunker, SinglePartCarriesTheWholeText) {
    const COtxValue text = COtxString("{\"request\":\"Echo\"}");
    Chunker chunker(7, text, MaxChunkSize);
    ASSERT_EQ(chunker.totalParts(), 1);
    const COtxValue envelope = chunker.makeChunk(1, 1);
    EXPECT_EQ(OTX::GetParameter(envelope, "id", OTX::IntegerType).Int(), 7);
    EXPECT_EQ(OTX::GetParameter(envelope, "data", OTX::StringType), text);
}

TEST(Chunker, MessageNumberIsSigned32Bit) {
    const COtxValue text = COtxString("1");
    Chunker chunker(2147483648u, text, MaxChunkSize);
    EXPECT_EQ(OTX::GetParameter(chunker.makeChunk(1, 1), "id", OTX::IntegerType).Int(), -2147483648LL);
}

TEST(Chunker, PieceSizeAboveTheMaximumIsRefused) {
    const COtxValue text = COtxString("x");
    try {
        Chunker(1, text, MaxChunkSize + 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Chunk size specified is too big, max = 524288");
    }
}

// Writes as the channel takes them.
class CountingChannel : public MemoryChannel {
public:
    int32_t rawWrite(uint32_t length, const void* bytes) override {
        writes.push_back(length);
        return MemoryChannel::rawWrite(length, bytes);
    }
    std::vector<uint32_t> writes;
};

// The frames of a message go out together, a write for each reader's buffer or more of them, and
// are the same frames as those written one by one.
TEST(Chunker, FramesAreWrittenTogetherUpToAReadersBuffer) {
    struct Case {
        std::string text;
        std::size_t parts;
        std::size_t writes;
    };
    const Case cases[] = {
        {std::string(1100000, 'a'), 3, 2},   // two pieces of about half a buffer, then the rest
        {std::string(1100000, '\\'), 3, 2},  // pieces of almost a buffer each
        {std::string(3000000, 'a'), 6, 3},   // pairs
        {std::string(600000, 'a'), 2, 1},    // less than a buffer in all
        {"{\"request\":\"Echo\"}", 1, 1},
    };
    for (const Case& c : cases) {
        CountingChannel channel;
        channel.connect();
        std::string frames;
        Chunker(1, std::string_view(c.text), MaxChunkSize).writeTo(channel, frames);
        const std::vector<std::string> split = vormtest::splitFrames(channel.output());
        ASSERT_EQ(split.size(), c.parts) << c.text.size();
        const Chunker chunker(1, std::string_view(c.text), MaxChunkSize);
        for (std::size_t i = 0; i < split.size(); ++i) {
            const auto part = static_cast<int32_t>(i + 1);
            EXPECT_EQ(split[i], chunker.makeChunk(part, chunker.totalParts()).ToJSON().String()) << i;
        }
        ASSERT_EQ(channel.writes.size(), c.writes) << c.text.size();
        for (std::size_t i = 0; i < channel.writes.size(); ++i) {
            EXPECT_LT(channel.writes[i], 2 * FrameBufferCapacity);
            if (i + 1 < channel.writes.size()) {
                EXPECT_GE(channel.writes[i], FrameBufferCapacity);
            }
        }
    }
}

TEST(Chunker, ChannelFailureReachesTheSender) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    channel->failWrites();
    const COtxValue text = COtxString("x");
    EXPECT_THROW(Chunker(1, text, MaxChunkSize).writeTo(channel), std::runtime_error);
}

}  // namespace

// A text given in parts goes out exactly as the same text given whole: cuts that fall inside a
// part, on its edge, inside a character split between parts, escapes on either side of an edge.
TEST(Chunker, TextInPartsIsSentAsTheWholeText) {
    const std::string mixed = repeat("a\xC3\xA9\"\\\n\xE2\x82\xAC\xF0\x9F\x98\x80z", 1200000);
    const struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> edges;  // where one part ends and the next begins
    } cases[] = {
        {"edge at the first cut", std::string(1100000, 'a'), {524288}},
        {"edge one before the cut", std::string(1100000, 'a'), {524287, 524289}},
        {"empty parts", std::string(600000, 'b'), {0, 0, 300000, 300000, 600000}},
        {"character split by an edge at the cut", std::string(524287, 'a') + "\xE2\x82\xAC" + "tail", {524288}},
        {"escapes beside edges", mixed, {1, 6, 7, 100003, 524288, 524290, 700001}},
        {"many small parts", mixed, [] {
             std::vector<std::size_t> e;
             for (std::size_t at = 997; at < 1200000; at += 997) e.push_back(at);
             return e;
         }()},
        {"control characters filling frames", std::string(400000, '\x01'), {174719, 174720, 349439}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> parts;
        std::size_t from = 0;
        for (const std::size_t edge : c.edges) {
            parts.push_back(std::string_view(c.text).substr(from, edge - from));
            from = edge;
        }
        parts.push_back(std::string_view(c.text).substr(from));

        MemoryChannel whole, inParts;
        whole.connect();
        inParts.connect();
        std::string frames;
        const Chunker wholeChunker(3, std::string_view(c.text), MaxChunkSize);
        const Chunker partsChunker(3, parts, MaxChunkSize);
        wholeChunker.writeTo(whole, frames);
        partsChunker.writeTo(inParts, frames);
        ASSERT_EQ(partsChunker.totalParts(), wholeChunker.totalParts());
        EXPECT_TRUE(inParts.output() == whole.output());
        for (int32_t part = 1; part <= wholeChunker.totalParts(); ++part) {
            EXPECT_EQ(partsChunker.makeChunk(part, partsChunker.totalParts()),
                      wholeChunker.makeChunk(part, wholeChunker.totalParts()));
        }
    }
}
