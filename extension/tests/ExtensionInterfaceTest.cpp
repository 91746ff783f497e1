// The requester: envelopes out, answers joined, the end of the link told, and the wait for the
// final answer past "Progress" and events, over a channel in memory and with the test program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "extension/CommandInterfaceImpl.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ExtensionVersion.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/ResponseQueue.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"
#include "util/CCommTCP.h"

namespace {

using vormextension::ExtensionInterfaceImpl;
using vormextension::ResponseQueue;
using vormtest::mapOf;
using vormtest::MemoryChannel;

constexpr std::chrono::seconds Patience{60};

COtxValue response(long long id, const char* type, const COtxValue& value) {
    return mapOf(
        {{"response", COtxString("Test")}, {"id", COtxInt(id, 2)}, {"type", COtxString(type)}, {"value", value}});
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

// The reason a link ended reaches the responder once; by default as a string message. Output that
// could not be read is kept: the frame that failed, or the bytes from a length refused or cut short.
TEST(ExtensionInterface, TheEndOfTheLinkIsTold) {
    struct Case {
        std::string input;
        std::string reason;
        std::string unread;  // the first bytes of it kept, unless the frame itself
    };
    const std::string cutShort = std::string("\x0a\x00\x00\x00", 4) + "abc";
    const Case cases[] = {
        {"", "Remote end closed", ""},
        {std::string("\x00\x00\x10\x00", 4) + "rest", "Invalid length", std::string("\x00\x00\x10\x00", 4) + "rest"},
        {cutShort, "Remote end closed", cutShort},
        // What an extension writes that cannot be read ends the link; the host goes on.
        {vormtest::frame("not json"), "JSON parse error at offset 1: Invalid value."},
        {vormtest::frame(std::string(70, 'x')), "JSON parse error at offset 0: Invalid value."},
        {vormtest::frame("{}"), "Missing parameter \"id\""},
        {vormtest::frame(vormtest::envelopeText(1, 1, 1, "[1,")), "JSON parse error at offset 3: Invalid value."},
        // Envelopes beyond the usual four members are read as values, to the same ends.
        {vormtest::frame(R"({"id":1,"part":1,"data":"{}"})"), "Missing parameter \"totalParts\""},
        {vormtest::frame(R"({"more":0,"id":1,"part":1,"totalParts":1,"data":"[1,"})"),
         "JSON parse error at offset 3: Invalid value."},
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
            EXPECT_EQ(
                vormtest::failureOf([&] { vormextension::waitForFinalResponse(*queue, COtxInt(1, 2), Patience); }),
                "Response error: " + c.reason);
            const std::string frameText = c.input.size() > 4 ? c.input.substr(4, 65) : "";
            EXPECT_EQ(link.unreadOutput(), c.unread.empty() && !c.input.empty() ? frameText : c.unread) << c.reason;
        }
        {
            ExtensionInterfaceImpl link(collector, std::make_shared<MemoryChannel>(c.input));
            EXPECT_TRUE(vormtest::waitFor([&] { return !collector->taken().empty(); }));
        }
        EXPECT_EQ(collector->taken(), std::vector<COtxValue>{COtxString(c.reason)}) << c.reason;
    }
}

// A full queue holds the reader back; nothing is lost, and a requester destroyed while its queue
// is full still ends.
TEST(ExtensionInterface, AFullQueueHoldsTheReaderBack) {
    std::string frames;
    for (long long id = 1; id <= 5; ++id) {
        const std::string text = response(id, "Progress", COtxInt(id, 2)).ToJSON().String();
        frames += framesOf(100 + id, text, {text.size()});
    }
    auto queue = std::make_shared<ResponseQueue>(2);
    {
        ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>(frames, true));
        for (long long id = 1; id <= 5; ++id) {
            COtxValue message;
            ASSERT_TRUE(queue->pop(message, Patience));
            EXPECT_EQ(OTX::GetParameter(message, "value", OTX::EmptyType), COtxInt(id, 2));
        }
    }
    auto full = std::make_shared<ResponseQueue>(1);
    ExtensionInterfaceImpl link(full, std::make_shared<MemoryChannel>(frames, true));
}

// Messages that come whole reach the queue as text and are read by the taker; joined ones as
// values: both in the order they came, and a whole one that is not JSON still ends the link with
// the parser's message after those before it.
TEST(ExtensionInterface, WholeAndJoinedMessagesPopInArrivalOrder) {
    const COtxValue messages[] = {
        response(1, "Progress", COtxString("one")),
        response(2, "Success", COtxString(std::string(300, 'y'))),
        response(3, "Event", mapOf({{"text", COtxString("quote \" \\ \xC3\xA9 \n")}, {"n", COtxFloat(2.5)}})),
        response(4, "Success", COtxList({COtxInt(1, 2), COtxBool(true), COtxValue()})),
    };
    std::string frames;
    for (long long i = 0; i < 4; ++i) {
        const std::string text = messages[i].ToJSON().String();
        frames += i == 1 ? framesOf(10 + i, text, {100, text.size() - 100}) : framesOf(10 + i, text, {text.size()});
    }
    frames += framesOf(20, "{\"id\":", {7});
    auto queue = std::make_shared<ResponseQueue>();
    ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>(frames, true));
    for (const COtxValue& expected : messages) {
        COtxValue message;
        ASSERT_TRUE(queue->pop(message, Patience));
        EXPECT_EQ(message, expected);
    }
    COtxValue none;
    EXPECT_FALSE(queue->pop(none, Patience));
    EXPECT_EQ(queue->endReason(), "JSON parse error at offset 6: Invalid value.");
}

// A peer's answers that hold an escaped surrogate without its partner, whole and joined: each
// such escape reads as U+FFFD and the link goes on.
TEST(ExtensionInterface, UnpairedSurrogatesInAnswersReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string whole = R"({"response":"Test","id":1,"type":"Event","value":{"\udc00":"a\ud800b"}})";
    const std::string joined =
        R"({"response":"Test","id":2,"type":"Success","value":"\ud83d\ude00\ud83d)" + std::string(300, 'z') + "\"}";
    const std::string after = response(3, "Success", COtxString("after")).ToJSON().String();
    const std::string frames = framesOf(1, whole, {whole.size()}) + framesOf(2, joined, {60, joined.size() - 60}) +
                               framesOf(3, after, {after.size()});
    auto queue = std::make_shared<ResponseQueue>();
    ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>(frames, true));
    const COtxValue expected[] = {
        response(1, "Event", COtxMap(OTX::ValueMap{{COtxString(fffd), COtxString("a" + fffd + "b")}})),
        response(2, "Success", COtxString("\xF0\x9F\x98\x80" + fffd + std::string(300, 'z'))),
        response(3, "Success", COtxString("after")),
    };
    for (const COtxValue& message : expected) {
        COtxValue popped;
        ASSERT_TRUE(queue->pop(popped, Patience)) << queue->endReason().value_or("");
        EXPECT_EQ(popped, message);
    }
}

// A flood of whole messages of many sizes, read ahead together and handed on in batches to a
// small queue, whose read texts' strings come back to the reader for later ones: each message
// pops as it was sent, also past joined ones and with the reader waiting for room mid-batch.
TEST(ExtensionInterface, AFloodOfMessagesPopsIntactWhileTheirStringsAreReused) {
    std::vector<COtxValue> messages;
    std::string frames;
    for (long long id = 1; id <= 600; ++id) {
        const std::size_t size = static_cast<std::size_t>(id * 97 % 6000);
        messages.push_back(response(id, "Event", COtxString(std::string(size, static_cast<char>('a' + id % 26)))));
        const std::string text = messages.back().ToJSON().String();
        frames += id % 50 == 0 ? framesOf(id, text, {10, text.size() - 10}) : framesOf(id, text, {text.size()});
    }
    auto queue = std::make_shared<ResponseQueue>(8);
    ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>(frames));
    for (const COtxValue& expected : messages) {
        COtxValue message;
        ASSERT_TRUE(queue->pop(message, Patience));
        ASSERT_EQ(message, expected);
    }
    COtxValue none;
    EXPECT_FALSE(queue->pop(none, Patience));
    EXPECT_EQ(queue->endReason(), "Remote end closed");
}

// Over TCP, as the remote runtime's command mode speaks: an extension served on a loopback
// socket answers, and ending the requests (a shutdown for writing) ends its receive loop.
TEST(ExtensionInterface, ARequestOverTcp) {
    vorm::platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::thread extension([&] {
        const int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        auto messages =
            std::make_shared<vormextension::MessageInterfaceImpl>(std::make_shared<VormUtil::CCommFd>(socket, socket));
        std::shared_ptr<vormextension::CommandInterface> commands =
            std::make_shared<vormextension::CommandInterfaceImpl>(messages);
        vormextension::ExtensionVersion::addVersion("Remote", "1.0", "today", commands);
        messages->receiveRequests(commands);
    });
    auto queue = std::make_shared<ResponseQueue>();
    {
        ExtensionInterfaceImpl link(queue, std::make_shared<VormUtil::CCommTCP>("127.0.0.1", ntohs(address.sin_port)));
        link.request("GetVersions", COtxString("myId"), COtxMap());
        const COtxValue answer = vormextension::waitForFinalResponse(*queue, COtxString("myId"), Patience);
        EXPECT_EQ(OTX::GetParameter(answer, "type", OTX::StringType).String(), "Success");
        EXPECT_EQ(OTX::GetParameter(answer, "value", OTX::EmptyType).ToJSON().String(),
                  R"([{"date":"today","name":"Remote","number":"1.0"}])");
        link.endRequests();
        extension.join();
    }
    vormextension::ExtensionVersion::reset();
}

TEST(ExtensionInterface, NoAnswerInTimeIsAResponseTimeout) {
    auto queue = std::make_shared<ResponseQueue>();
    ExtensionInterfaceImpl link(queue, std::make_shared<MemoryChannel>("", true));
    EXPECT_EQ(vormtest::failureOf(
                  [&] { vormextension::waitForFinalResponse(*queue, COtxInt(1, 2), std::chrono::milliseconds(20)); }),
              "Response timeout");
}

// The test program answers "Progress" with a progress response, an event and then "Success".
TEST(ExtensionInterface, TheFinalAnswerComesPastProgressAndEvents) {
    auto queue = std::make_shared<ResponseQueue>();
    auto link = ExtensionInterfaceImpl::start(queue, VORM_TEST_EXTENSION, {});
    EXPECT_GT(link->process(), 0);
    link->request("Echo", COtxInt(1, 2), mapOf({{"text", COtxString("first")}}));
    const COtxValue echo = vormextension::waitForFinalResponse(*queue, COtxInt(1, 2), Patience);
    EXPECT_EQ(OTX::GetParameter(echo, "value", OTX::EmptyType), mapOf({{"text", COtxString("first")}}));
    link->request("Progress", COtxInt(2, 2), COtxMap());
    std::vector<std::string> passed;
    const COtxValue final =
        vormextension::waitForFinalResponse(*queue, COtxInt(2, 2), Patience, [&](const COtxValue& m) {
            passed.push_back(OTX::GetParameter(m, "response", OTX::StringType).String() + " " +
                             OTX::GetParameter(m, "type", OTX::StringType).String());
        });
    EXPECT_EQ(OTX::GetParameter(final, "type", OTX::StringType).String(), "Success");
    EXPECT_EQ(OTX::GetParameter(final, "value", OTX::EmptyType), COtxString("done"));
    EXPECT_EQ(passed, (std::vector<std::string>{"Progress Progress", "TestEvent Event"}));

    link->endRequests();
    COtxValue rest;
    EXPECT_FALSE(queue->pop(rest, Patience));
    EXPECT_EQ(queue->endReason().value_or("(running)"), "Remote end closed");
}

}  // namespace
