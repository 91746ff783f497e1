// The requester: envelopes out, answers joined, the end of the link told, and the wait for the
// final answer past "Progress" and events, over a channel in memory and with the test program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "platform/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using vormextension::ExtensionInterfaceImpl;
using vormextension::ResponseQueue;
using vormtest::MemoryChannel;
using vormtest::mapOf;

constexpr std::chrono::seconds Patience{60};

COtxValue response(long long id, const char* type, const COtxValue& value) {
    return mapOf({{"response", COtxString("Test")}, {"id", COtxInt(id, 2)}, {"type", COtxString(type)},
                  {"value", value}});
}

// The frames of a message cut into parts of the given sizes, under envelope id.
std::string framesOf(long long id, const std::string& text, const std::vector<std::size_t>& sizes) {
    std::string frames;
    std::size_t offset = 0;
    for (std::size_t part = 0; part < sizes.size(); ++part) {
        frames += vormtest::frame(vormtest::envelopeText(id, static_cast<long long>(part + 1),
                                                          static_cast<long long>(sizes.size()),
                                                          text.substr(offset, sizes[part])));
        offset += sizes[part];
    }
    return frames;
}

TEST(ExtensionInterface, RequestsGoOutAsNumberedEnvelopesAndAnswersAreJoined) {
    const std::string answer = response(1, "Success", COtxString(std::string(100, 'x'))).ToJSON().String();
    auto channel = std::make_shared<MemoryChannel>(framesOf(7, answer, {10, 50, answer.size() - 60}), true);
    auto queue = std::make_shared<ResponseQueue>();
    {
        ExtensionInterfaceImpl link(queue, channel);
        link.request("First", COtxInt(1, 2), COtxMap());
        link.request("Second", COtxString("b"), mapOf({{"k", COtxInt(2, 2)}}));
        COtxValue message;
        ASSERT_TRUE(queue->pop(message, Patience));
        EXPECT_EQ(message.ToJSON().String(), answer);
    }
    const std::vector<std::string> frames = vormtest::splitFrames(channel->output());
    ASSERT_EQ(frames.size(), 2u);
    const char* names[] = {"First", "Second"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const COtxValue envelope = OTX::FromJSON(frames[i]);
        EXPECT_EQ(OTX::GetParameter(envelope, "id", OTX::IntegerType).Int(), static_cast<long long>(i + 1));
        const COtxValue request = OTX::FromJSON(OTX::GetParameter(envelope, "data", OTX::StringType).String());
        EXPECT_EQ(OTX::GetParameter(request, "request", OTX::StringType).String(), names[i]);
    }
}

// The reason a link ended reaches the responder once; by default as a string message.
TEST(ExtensionInterface, TheEndOfTheLinkIsTold) {
    struct Case {
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"", "Remote end closed"},
        {std::string("\x00\x00\x10\x00", 4), "Invalid length"},
    };
    struct Collector : vormextension::ExtensionResponseInterface {
        bool OnResponse(const COtxValue& message) override {
            std::lock_guard guard(lock);
            messages.push_back(message);
            return true;
        }
        std::vector<COtxValue> taken() {
            std::lock_guard guard(lock);
            return messages;
        }
        std::mutex lock;
        std::vector<COtxValue> messages;
    };
    for (const Case& c : cases) {
        auto queue = std::make_shared<ResponseQueue>();
        auto collector = std::make_shared<Collector>();
        {
            ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>(c.input));
            EXPECT_EQ(vormtest::failureOf([&] { vormextension::waitForFinalResponse(*queue, COtxInt(1, 2), Patience); }),
                      "Response error: " + c.reason);
        }
        {
            ExtensionInterfaceImpl link(collector, std::make_shared<MemoryChannel>(c.input));
            EXPECT_TRUE(vormtest::waitFor([&] { return !collector->taken().empty(); }));
        }
        EXPECT_EQ(collector->taken(), std::vector<COtxValue>{COtxString(c.reason)}) << c.reason;
    }
}

TEST(ExtensionInterface, NoAnswerInTimeIsAResponseTimeout) {
    auto queue = std::make_shared<ResponseQueue>();
    ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>("", true));
    EXPECT_EQ(vormtest::failureOf([&] {
                  vormextension::waitForFinalResponse(*queue, COtxInt(1, 2), std::chrono::milliseconds(20));
              }),
              "Response timeout");
}

// The test program answers "Progress" with a progress response, an event and then "Success".
TEST(ExtensionInterface, TheFinalAnswerComesPastProgressAndEvents) {
    auto queue = std::make_shared<ResponseQueue>();
    auto link = ExtensionInterfaceImpl::start(queue, VORM_TEST_EXTENSION, {});
    EXPECT_GT(link->process(), 0);
    link->request("Echo", COtxInt(1, 2), mapOf({{"text", COtxString("first")}}));
    link->request("Progress", COtxInt(2, 2), COtxMap());
    std::vector<std::string> passed;
    const COtxValue final =
        vormextension::waitForFinalResponse(*queue, COtxInt(2, 2), Patience, [&](const COtxValue& m) {
            passed.push_back(OTX::GetParameter(m, "response", OTX::StringType).String() + " " +
                             OTX::GetParameter(m, "type", OTX::StringType).String());
        });
    EXPECT_EQ(OTX::GetParameter(final, "type", OTX::StringType).String(), "Success");
    EXPECT_EQ(OTX::GetParameter(final, "value", OTX::EmptyType), COtxString("done"));
    EXPECT_EQ(passed, (std::vector<std::string>{"Echo Success", "Progress Progress", "TestEvent Event"}));

    link->endRequests();
    COtxValue rest;
    EXPECT_FALSE(queue->pop(rest, Patience));
    EXPECT_EQ(queue->endReason().value_or("(running)"), "Remote end closed");
}

}  // namespace
