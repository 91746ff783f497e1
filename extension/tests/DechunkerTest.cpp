// Joining envelopes: order, limits and the removal of refused messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extension/DechunkingSupport.h"
#include "extension/EnvelopeKeys.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"

using namespace vormextension;

namespace {

COtxValue envelope(long long id, long long part, long long totalParts, const std::string& data) {
    return OTX::FromJSON(vormtest::envelopeText(id, part, totalParts, data));
}

struct Support : DechunkingSupport {
    Support() = default;
    Support(std::size_t messages, std::size_t bytes) : DechunkingSupport(messages, bytes) {}

    // Joins one envelope; true when a message completed (then in message).
    bool join(const COtxValue& e) { return joinEnvelope(OTX::GetParameter(e, "id", OTX::IntegerType), e, message); }
    COtxValue message;
};

std::string errorOf(Support& s, const COtxValue& e) {
    try {
        s.join(e);
    } catch (const std::exception& ex) {
        return ex.what();
    }
    return "";
}

TEST(Dechunker, JoinsPartsInOrder) {
    Support s;
    const std::string text = "{\"request\":\"Echo\",\"id\":5}";
    EXPECT_FALSE(s.join(envelope(1, 1, 3, text.substr(0, 5))));
    EXPECT_FALSE(s.join(envelope(1, 2, 3, text.substr(5, 10))));
    EXPECT_EQ(s.pendingMessages(), 1u);
    EXPECT_TRUE(s.join(envelope(1, 3, 3, text.substr(15))));
    EXPECT_EQ(s.message, OTX::FromJSON(text));
    EXPECT_EQ(s.pendingMessages(), 0u);
    EXPECT_EQ(s.pendingBytes(), 0u);
}

TEST(Dechunker, InterleavedMessagesAreJoinedSeparately) {
    Support s;
    EXPECT_FALSE(s.join(envelope(10, 1, 2, "[1,")));
    EXPECT_FALSE(s.join(envelope(11, 1, 2, "[\"a\",")));
    EXPECT_TRUE(s.join(envelope(10, 2, 2, "2]")));
    EXPECT_EQ(s.message, OTX::FromJSON("[1,2]"));
    EXPECT_TRUE(s.join(envelope(11, 2, 2, "\"b\"]")));
    EXPECT_EQ(s.message, OTX::FromJSON("[\"a\",\"b\"]"));
}

TEST(Dechunker, SameIdAfterCompletionStartsANewMessage) {
    Support s;
    EXPECT_TRUE(s.join(envelope(3, 1, 1, "1")));
    EXPECT_TRUE(s.join(envelope(3, 1, 1, "2")));
    EXPECT_EQ(s.message, COtxInt(2, 2));
}

TEST(Dechunker, JoinedTextThatIsNotJsonBecomesTheParserMessage) {
    Support s;
    s.join(envelope(1, 1, 2, "{\"a\":"));
    ASSERT_TRUE(s.join(envelope(1, 2, 2, "oops")));
    EXPECT_EQ(s.message.Type(), OTX::StringType);
    EXPECT_FALSE(s.message.String().empty());
}

TEST(Dechunker, ResultBeforeCompletionIsRefused) {
    Dechunker d;
    d.addPart(envelope(1, 1, 2, "["));
    EXPECT_FALSE(d.isComplete());
    try {
        d.getResult();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Data is not complete");
    }
}

struct Refusal {
    const char* name;
    std::vector<COtxValue> envelopes;  // the last one is refused
    std::string error;                 // start of the error text
};

class DechunkerRefusals : public ::testing::TestWithParam<Refusal> {};

// A refused envelope throws and leaves nothing of its message behind.
TEST_P(DechunkerRefusals, RefusedEnvelopeDropsItsMessage) {
    const Refusal& r = GetParam();
    Support s;
    s.join(envelope(99, 1, 2, "[0,"));  // another message, left alone
    for (std::size_t i = 0; i + 1 < r.envelopes.size(); ++i) ASSERT_FALSE(s.join(r.envelopes[i]));
    const std::string error = errorOf(s, r.envelopes.back());
    EXPECT_EQ(error.substr(0, r.error.size()), r.error);
    EXPECT_EQ(s.pendingMessages(), 1u);
    EXPECT_TRUE(s.join(envelope(99, 2, 2, "1]")));
    EXPECT_EQ(s.pendingBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, DechunkerRefusals,
    ::testing::Values(
        Refusal{"SecondPartFirst", {envelope(1, 2, 2, "x")}, "Part out of sequence: 2, expected 1"},
        Refusal{"Duplicate", {envelope(1, 1, 3, "["), envelope(1, 1, 3, "[")}, "Part out of sequence: 1, expected 2"},
        Refusal{"Missing", {envelope(1, 1, 3, "["), envelope(1, 3, 3, "]")}, "Part out of sequence: 3, expected 2"},
        Refusal{"TotalPartsChanges",
                {envelope(1, 1, 3, "["), envelope(1, 2, 2, "]")},
                "Inconsistent totalParts 2, first part announced 3"},
        Refusal{
            "SinglePartInsideAnother", {envelope(1, 1, 3, "["), envelope(1, 1, 1, "1")}, "Inconsistent totalParts 1"},
        Refusal{"PartZero", {envelope(1, 0, 2, "x")}, "Invalid part 0 of 2"},
        Refusal{"PartBeyondTotal", {envelope(1, 3, 2, "x")}, "Invalid part 3 of 2"},
        Refusal{"TotalPartsZero", {envelope(1, 1, 0, "x")}, "Invalid part 1 of 0"},
        Refusal{"NegativeTotalParts", {envelope(1, 1, -4, "x")}, "Invalid part 1 of -4"},
        Refusal{"TooBig",
                {envelope(1, 1, 4096, "x")},
                "Response too big, maximum allowed size = 2147483647 requested size = 2147483648"},
        Refusal{"TotalParts2To31",
                {envelope(1, 1, 2147483648LL, "x")},
                "Response too big, maximum allowed size = 2147483647 requested size = "
                "1125899906842624"},
        Refusal{"TotalPartsBeyond64Bit",
                {envelope(1, 1, 9223372036854775807LL, "x")},
                "Response too big, maximum allowed size = 2147483647 requested size = "
                "4835703278458516698300416"},
        Refusal{"SinglePartNotJson", {envelope(1, 1, 1, "not json")}, "JSON parse error"},
        Refusal{"NoData", {OTX::FromJSON("{\"id\":1,\"part\":1,\"totalParts\":2}")}, "Missing parameter \"data\""},
        Refusal{"DataNotAString",
                {OTX::FromJSON("{\"id\":1,\"part\":1,\"totalParts\":2,\"data\":5}")},
                "Parameter \"data\" has type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dechunker, LargestAnnouncedSizeIsAcceptedWithABoundedReserve) {
    Support s;
    EXPECT_FALSE(s.join(envelope(1, 1, 4095, "[")));
    EXPECT_LE(s.pendingBytes(), MaxInitialReserve);
    EXPECT_GT(s.pendingBytes(), 0u);
}

TEST(Dechunker, PendingMessagesAreLimited) {
    Support s(3, MaxPendingBytes);
    for (int id = 1; id <= 3; ++id) s.join(envelope(id, 1, 2, "["));
    EXPECT_EQ(errorOf(s, envelope(4, 1, 2, "[")), "Too many partial messages, maximum = 3");
    EXPECT_EQ(s.pendingMessages(), 3u);
    EXPECT_TRUE(s.join(envelope(2, 2, 2, "]")));  // a known message still goes on
}

// A message in one envelope takes no entry, so it is joined whatever is half-joined; a new
// partial message is still refused.
TEST(Dechunker, WholeMessagePassesWhenPendingMessagesAreAtTheLimit) {
    Support s(3, MaxPendingBytes);
    for (int id = 1; id <= 3; ++id) s.join(envelope(id, 1, 2, "["));
    for (int id : {4, 5}) {
        ASSERT_TRUE(s.join(envelope(id, 1, 1, "{\"whole\":true}")));
        EXPECT_EQ(s.message, OTX::FromJSON("{\"whole\":true}"));
    }
    EXPECT_EQ(s.pendingMessages(), 3u);
    EXPECT_EQ(errorOf(s, envelope(6, 1, 2, "[")), "Too many partial messages, maximum = 3");
    EXPECT_EQ(errorOf(s, envelope(6, 1, 1, "not json")).substr(0, 16), "JSON parse error");
    EXPECT_EQ(s.pendingMessages(), 3u);
}

TEST(Dechunker, PendingBytesAreLimited) {
    const std::size_t limit = 1 << 20;
    Support s(8, limit);
    const std::string piece(100000, 'a');
    std::string error;
    long long id = 1;
    // Messages of many parts each, until the pieces no longer fit.
    for (; id <= 8 && error.empty(); ++id) {
        for (int part = 1; part <= 4 && error.empty(); ++part) {
            error = errorOf(s, envelope(id, part, 5, part == 1 ? "\"" + piece : piece));
            EXPECT_LE(s.pendingBytes(), limit);
        }
    }
    EXPECT_EQ(error.substr(0, 29), "Partial messages too big, at ");
    EXPECT_LE(s.pendingBytes(), limit);
}

// Growth of one message never takes its room beyond the limit, so no later message gets a
// share of bytes that are not there.
TEST(Dechunker, GrowthStaysWithinPendingBytesLimit) {
    const std::size_t limit = std::size_t{6} << 20;
    Support s(8, limit);
    const std::string piece(MaxChunkSize, 'a');
    // One message of 20 full parts: its room grows past the initial reserve up to the limit.
    for (int part = 1; part <= 12; ++part) {
        ASSERT_FALSE(s.join(envelope(1, part, 20, part == 1 ? "\"" + piece.substr(1) : piece)));
        EXPECT_LE(s.pendingBytes(), limit) << "after part " << part;
    }
    EXPECT_EQ(errorOf(s, envelope(2, 1, 2, "[")).substr(0, 29), "Partial messages too big, at ");
    EXPECT_LE(s.pendingBytes(), limit);
    EXPECT_EQ(errorOf(s, envelope(1, 13, 20, piece)).substr(0, 29), "Partial messages too big, at ");
    EXPECT_EQ(s.pendingBytes(), 0u);
}

// A large message moves its first reserve once, to room for all it announced, and never again;
// an announcement far beyond what arrived gets room in proportion to what arrived only.
TEST(Dechunker, LargeMessageGrowsOnceToItsAnnouncedSize) {
    const std::size_t piece = MaxChunkSize;
    const struct {
        long long totalParts;
        std::size_t room;  // after the part that passes the first reserve, and up to the last
    } cases[] = {{20, 20 * piece + 1}, {4095, 8 * 9 * piece}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalParts);
        Support s;
        const std::size_t passing = MaxInitialReserve / piece + 1;
        ASSERT_EQ(passing, 9u);
        for (std::size_t part = 1; part <= passing; ++part) {
            const std::string data = part == 1 ? "\"" + std::string(piece - 1, 'a') : std::string(piece, 'a');
            ASSERT_FALSE(s.join(envelope(1, static_cast<long long>(part), c.totalParts, data)));
        }
        EXPECT_EQ(s.pendingBytes(), c.room);
        if (c.totalParts != 20) continue;
        for (long long part = passing + 1; part < 20; ++part) {
            ASSERT_FALSE(s.join(envelope(1, part, 20, std::string(piece, 'a'))));
            EXPECT_EQ(s.pendingBytes(), c.room);
        }
        ASSERT_TRUE(s.join(envelope(1, 20, 20, std::string(piece - 1, 'a') + "\"")));
        EXPECT_EQ(s.message.String().size(), 20 * piece - 2);
    }
}

// A link that joins one large message after another joins each into the buffer the one before
// used; a spare buffer larger than the message may need, or than the limit allows, stays unused.
TEST(Dechunker, NextMessageJoinsInTheBufferOfTheLastOne) {
    const std::string piece(MaxChunkSize, 'a');
    std::vector<char> spare;
    Dechunker first;
    first.addPart(envelope(1, 1, 2, "\"" + piece.substr(1)), MaxPendingBytes, &spare);
    first.addPart(envelope(1, 2, 2, piece.substr(2) + "\""), MaxPendingBytes, &spare);
    EXPECT_EQ(first.getResult().String().size(), 2 * piece.size() - 3);
    EXPECT_EQ(first.footprint(), 0u);
    ASSERT_GE(spare.capacity(), 2 * piece.size() - 2);
    const char* buffer = spare.data();

    Dechunker second;
    second.addPart(envelope(2, 1, 2, "["), MaxPendingBytes, &spare);
    EXPECT_EQ(spare.capacity(), 0u);
    second.addPart(envelope(2, 2, 2, "1]"), MaxPendingBytes, &spare);
    EXPECT_EQ(second.getResult(), OTX::FromJSON("[1]"));
    EXPECT_EQ(spare.data(), buffer);

    struct Case {
        std::size_t spareRoom, limit;
    } cases[] = {{3 * piece.size(), MaxPendingBytes}, {2 * piece.size(), piece.size()}};
    for (const Case& c : cases) {
        std::vector<char> big;
        big.reserve(c.spareRoom);
        Dechunker d;
        d.addPart(envelope(3, 1, 2, "["), c.limit, &big);
        EXPECT_EQ(big.capacity(), c.spareRoom);
        EXPECT_LE(d.footprint(), std::min(2 * piece.size(), c.limit));
    }
}

// The links read each envelope in place with its "data" left in the frame: every envelope joins
// to the same message, or is refused with the same text, as its value does.
TEST(Dechunker, AnEnvelopeReadInPlaceJoinsAsItsValue) {
    const std::string piece(MaxChunkSize, 'a');
    const std::vector<std::string> lines = {
        vormtest::envelopeText(1, 1, 1, R"({"q":"a \"quoted\" \\ text","n":[1,2.5,null]})"),
        vormtest::envelopeText(2, 1, 1, std::string("\"a\0b\"", 5)),  // a 0 byte inside the message
        vormtest::envelopeText(3, 1, 1, "not json"),
        vormtest::envelopeText(4, 1, 1, ""),
        vormtest::envelopeText(5, 1, 2, "[\"" + piece),
        vormtest::envelopeText(6, 1, 1, "6"),  // between the parts of another message
        vormtest::envelopeText(5, 2, 2, piece + "\"]"),
        vormtest::envelopeText(7, 2, 1, "1"),
        R"({"id":8,"part":1,"totalParts":1,"data":5})",
        R"({"id":9,"part":1,"totalParts":1})",
        R"({"id":10,"part":1,"totalParts":1,"data":5,"data":"[10]"})",
        R"({"id":11,"part":1,"totalParts":1,"data":"[11]","data":{}})",
        R"({"data":"1","id":12,"totalParts":1})",
        R"({"data":"1","id":13,"part":1,"totalParts":"1"})",
        vormtest::envelopeText(14, 1, 2, "[1,"),
        vormtest::envelopeText(14, 1, 1, "1"),  // a single part inside a message of two
    };
    struct Twin : Support {
        // Joins the envelope text as the links do.
        bool joinInPlace(std::string text) {
            COtxValue envelope;
            OTX::SetAsideMember data{EnvelopeKeys::dataKey};
            if (!OTX::FromJSONInPlace(text.data(), text.size(), envelope, &data))
                throw COtxException(OTX::ErrorJSON, envelope.String());
            return joinEnvelope(OTX::GetParameter(envelope, "id", OTX::IntegerType), envelope, data, message);
        }
    };
    Support byValue;
    Twin inPlace;
    int completed = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 80));
        std::string valueError, inPlaceError;
        bool valueDone = false, inPlaceDone = false;
        try {
            valueDone = byValue.join(OTX::FromJSON(line));
        } catch (const std::exception& e) {
            valueError = e.what();
        }
        try {
            inPlaceDone = inPlace.joinInPlace(line);
        } catch (const std::exception& e) {
            inPlaceError = e.what();
        }
        EXPECT_EQ(inPlaceError, valueError);
        EXPECT_EQ(inPlaceDone, valueDone);
        if (valueDone) {
            ++completed;
            EXPECT_EQ(inPlace.message, byValue.message);
            if (line.find("\"id\":5") != std::string::npos) {
                EXPECT_EQ(inPlace.message, COtxList({COtxString(std::string(2 * piece.size(), 'a'))}));
            }
        }
        EXPECT_EQ(inPlace.pendingBytes(), byValue.pendingBytes());
    }
    EXPECT_EQ(completed, 4);  // messages 1, 6, 5 and 10
}

}  // namespace
