// The request of command mode over a channel in memory: what goes out, which answers it skips,
// and how the reader's end reaches the caller.
#include <gtest/gtest.h>

#include "VormRemoteRuntime/ExtensionRequest.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/OtxJson.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using RemoteRuntime::ExtensionRequest;

namespace {

// Builds one complete answer as it arrives on the channel: the message as JSON text, put as part 1
// of 1 into an envelope, then framed.
std::string answer(long long envelope, const char* type, const COtxValue& id, const COtxValue& value) {
    const COtxValue message =
        vormtest::mapOf({{"response", COtxString("Run")}, {"id", id}, {"type", COtxString(type)}, {"value", value}});
    return vormtest::frame(vormtest::envelopeText(envelope, 1, 1, message.ToJSON().String()));
}

// The channel holds all its input beforehand, so the answers are there before the request is sent.
// The request is made with make_shared because it needs a shared owner.
COtxValue requestOver(const std::shared_ptr<vormtest::MemoryChannel>& channel) {
    return std::make_shared<ExtensionRequest>()->RequestAndResponse(channel, "Run", COtxMap());
}

// Envelope 1 has the right id but is only progress, 2 is an event with a number as id, and 3 is a
// success for another request. Envelope 4 is the first final answer with the right id, so its
// "Fail" is returned as a response, not thrown.
TEST(ExtensionRequest, SendsEnvelopeOneAndSkipsProgressEventsAndForeignIds) {
    const COtxString myId("myId");
    auto channel = std::make_shared<vormtest::MemoryChannel>(
        answer(1, "Progress", myId, COtxString("p")) + answer(2, "Event", COtxInt(0, 10), COtxString("e")) +
        answer(3, "Success", COtxString("otherId"), COtxString("not mine")) +
        answer(4, "Fail", myId, COtxString("no")));
    const COtxValue response = requestOver(channel);
    EXPECT_EQ(OTX::GetParameter(response, "type", OTX::StringType), COtxString("Fail"));
    EXPECT_EQ(OTX::GetParameter(response, "value", OTX::EmptyType), COtxString("no"));

    // One frame must have gone out. The request is JSON text inside the envelope's "data" string,
    // hence the two parses.
    const auto frames = vormtest::splitFrames(channel->output());
    ASSERT_EQ(frames.size(), 1u);
    const COtxValue envelope = OTX::FromJSON(frames[0]);
    EXPECT_EQ(OTX::GetParameter(envelope, "id", OTX::IntegerType).Int(), 1);
    const COtxValue request = OTX::FromJSON(OTX::GetParameter(envelope, "data", OTX::StringType).String());
    EXPECT_EQ(request, vormtest::requestMessage("Run", myId, COtxMap()));
}

TEST(ExtensionRequest, JoinsAFinalAnswerSentInSeveralEnvelopes) {
    const COtxValue message = vormtest::mapOf({{"response", COtxString("Run")},
                                               {"id", COtxString("myId")},
                                               {"type", COtxString("Success")},
                                               {"value", COtxString(std::string(100, 'v'))}});
    // Cut at 40 and 80 characters. With a value of 100 characters each part holds some text but is
    // not valid JSON alone, so the parts must be joined by envelope id 9 before parsing.
    const std::string text = message.ToJSON().String();
    auto channel = std::make_shared<vormtest::MemoryChannel>(
        vormtest::frame(vormtest::envelopeText(9, 1, 3, text.substr(0, 40))) +
        vormtest::frame(vormtest::envelopeText(9, 2, 3, text.substr(40, 40))) +
        vormtest::frame(vormtest::envelopeText(9, 3, 3, text.substr(80))));
    EXPECT_EQ(requestOver(channel), message);
}

// The explicit length 4 keeps the zero bytes, at which a plain literal would end. Progress does
// not finish a request, so a channel that ends after it is still an error. In the last case the
// message is a JSON string instead of a map, and its text becomes the error.
TEST(ExtensionRequest, TheReadersEndIsAResponseError) {
    const struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"", "Response error: Remote end closed"},
        {std::string("\x00\x00\x10\x00", 4), "Response error: Invalid length"},
        {answer(1, "Progress", COtxString("myId"), COtxString("p")), "Response error: Remote end closed"},
        {vormtest::frame(vormtest::envelopeText(1, 1, 1, "\"text\"")), "Response error: text"},
    };
    for (const auto& c : cases) {
        auto channel = std::make_shared<vormtest::MemoryChannel>(c.input);
        EXPECT_EQ(vormtest::failureOf([&] { requestOver(channel); }), c.error);
    }
}

// An object on the stack has no shared_ptr, so asking it for one throws std::bad_weak_ptr.
TEST(ExtensionRequest, NeedsASharedOwner) {
    ExtensionRequest request;
    EXPECT_THROW(request.RequestAndResponse(std::make_shared<vormtest::MemoryChannel>(), "Run", COtxMap()),
                 std::bad_weak_ptr);
}

}  // namespace
