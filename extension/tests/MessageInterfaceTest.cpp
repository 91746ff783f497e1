// The message interface in-process: sending under the send lock and the receive loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "extension/ChunkEnvelope.h"
#include "extension/CommandInterfaceImpl.h"
#include "extension/HeldAnswers.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/ResponseType.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using namespace vormextension;
using vormtest::envelopeText;
using vormtest::frame;
using vormtest::MemoryChannel;

namespace {

// Records what the receive loop hands over.
class Recorder : public CommandInterface {
public:
    void registerObject(const std::string&, std::shared_ptr<CommandObjectInterface>) override {}
    void unregisterObject(const std::string&) override {}
    std::shared_ptr<CommandObjectInterface> getObject(const std::string&) override { return {}; }
    void pushRequest(const COtxValue& request) override { requests.push_back(request); }
    void sendMessage(const COtxValue& message) override { sent.push_back(message); }
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override {
        sent.push_back(vormtest::mapOf({{"response", COtxString(name)},
                                        {"id", id},
                                        {"type", COtxString(ResponseTypeNames.at(type))},
                                        {"value", value}}));
    }
    std::vector<COtxValue> requests;
    std::vector<COtxValue> sent;
};

struct Received {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

Received receive(const std::string& input) {
    Received run;
    auto channel = std::make_shared<MemoryChannel>(input);
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    std::shared_ptr<CommandInterface> commands = run.recorder;
    EXPECT_TRUE(messages->receiveRequests(commands));
    return run;
}

const std::string validRequest = "{\"request\":\"Echo\",\"id\":1}";
std::string valid(long long id = 50) { return frame(envelopeText(id, 1, 1, validRequest)); }

TEST(ReceiveLoop, EmptyInputEndsAtOnce) {
    const Received run = receive("");
    EXPECT_TRUE(run.recorder->requests.empty());
    EXPECT_TRUE(run.recorder->sent.empty());
}

// The reason the link ended is logged, one line each.
TEST(ReceiveLoop, WhyTheLinkEndedIsLogged) {
    const struct {
        std::string input;
        const char* reason;
    } cases[] = {
        {"", "link ended: Remote end closed"},
        {std::string("\x00\x00\x10\x00", 4), "link ended: Invalid length"},
        {frame("{\"part\":1}"), "link ended: "},  // an envelope without "id": the value library's text
    };
    vormtest::TempDir folder;
    for (const auto& c : cases) {
        const std::string log = (folder / "app.log").string();
        ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, log, Vorm::CLog::OpenMode::Replace));
        receive(c.input);
        Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
        const std::string text = vormtest::readFile(log);
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(ReceiveLoop, MessageInThreeEnvelopesIsHandedOverOnce) {
    const std::string text = "{\"request\":\"Echo\",\"id\":7,\"parameters\":{\"a\":\"\\u00e9\"}}";
    const Received run =
        receive(frame(envelopeText(3, 1, 3, text.substr(0, 10))) + frame(envelopeText(3, 2, 3, text.substr(10, 20))) +
                frame(envelopeText(3, 3, 3, text.substr(30))));
    ASSERT_EQ(run.recorder->requests.size(), 1u);
    EXPECT_EQ(run.recorder->requests[0], OTX::FromJSON(text));
}

struct FrameCase {
    const char* name;
    std::string frames;    // followed by a valid request
    std::size_t requests;  // handed over; the valid request after the frames counts when the loop goes on
    bool answeredFail;     // a "Fail" with "Unknown" and 0 was sent
};

class ReceiveFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReceiveFrames, AnswerAndLoopAsSpecified) {
    const FrameCase& c = GetParam();
    const Received run = receive(c.frames + valid());
    EXPECT_EQ(run.recorder->requests.size(), c.requests);
    ASSERT_EQ(run.recorder->sent.size(), c.answeredFail ? 1u : 0u);
    if (c.answeredFail) {
        const COtxValue& r = run.recorder->sent[0];
        EXPECT_EQ(OTX::GetParameter(r, "response", 0), COtxString("Unknown"));
        EXPECT_EQ(OTX::GetParameter(r, "id", 0), COtxInt(0, 2));
        EXPECT_EQ(OTX::GetParameter(r, "type", 0), COtxString("Fail"));
        EXPECT_EQ(OTX::GetParameter(r, "value", 0).String().rfind("Request exception: JSON parse error", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReceiveFrames,
    ::testing::Values(
        FrameCase{"PlainWord", frame("hello"), 1, true}, FrameCase{"EmptyFrame", frame(""), 1, true},
        FrameCase{"TextEndsAtNul", frame(envelopeText(9, 1, 1, validRequest) + std::string(1, '\0') + "junk"), 2,
                  false},
        FrameCase{"AnotherMemberBesides", frame("{\"more\":[]," + envelopeText(9, 1, 1, validRequest).substr(1)), 2,
                  false},
        FrameCase{"NoId", frame("{\"part\":1,\"totalParts\":1,\"data\":\"{}\"}"), 0, false},
        FrameCase{"IdNotAnInteger", frame("{\"id\":\"1\",\"part\":1,\"totalParts\":1,\"data\":\"{}\"}"), 0, false},
        FrameCase{"NotAnObject", frame("[1,2]"), 0, false},
        FrameCase{"NoPart", frame("{\"id\":1,\"totalParts\":1,\"data\":\"{}\"}"), 0, false},
        FrameCase{"SinglePartDataNotJson", frame(envelopeText(1, 1, 1, "nope")), 0, false},
        FrameCase{"PartsOutOfOrder", frame(envelopeText(1, 2, 2, "2]")) + frame(envelopeText(1, 1, 2, "[1,")), 0,
                  false},
        FrameCase{"TotalPartsTooBig", frame(envelopeText(1, 1, 2147483648LL, "[")), 0, false},
        FrameCase{"LengthOfTheCapacity", std::string("\x00\x00\x10\x00", 4) + std::string(1048576, ' '), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two threads that send at once give whole messages with consecutive envelope ids.
TEST(SendMessage, ConcurrentMessagesStayWhole) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    const std::string big(700000, 'x');  // two envelopes each
    auto sender = [&](const char* who) {
        for (int i = 0; i < 8; ++i) {
            messages->sendMessage(vormtest::mapOf({{"who", COtxString(who)}, {"text", COtxString(big)}}));
        }
    };
    std::thread a(sender, "a"), b(sender, "b");
    a.join();
    b.join();
    const auto frames = vormtest::splitFrames(channel->output());
    ASSERT_EQ(frames.size(), 32u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const COtxValue e = OTX::FromJSON(frames[i]);
        EXPECT_EQ(OTX::GetParameter(e, "id", 0), COtxInt(static_cast<long long>(i / 2 + 1), 2));
        EXPECT_EQ(OTX::GetParameter(e, "part", 0), COtxInt(static_cast<long long>(i % 2 + 1), 2));
    }
}

// A response that cannot be written ends the receive loop, though the input is still open.
TEST(SendMessage, FailedSendEndsTheReceiveLoop) {
    auto channel = std::make_shared<MemoryChannel>(valid(), true);
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    std::shared_ptr<CommandInterface> commands = std::make_shared<CommandInterfaceImpl>(messages);
    struct Echo : CommandObjectInterface {
        std::list<std::string> SupportedCommands() override { return {"Echo"}; }
        COtxValue Command(const std::string&, const COtxValue&, const COtxValue& p) override { return p; }
    };
    commands->registerObject("Echo", std::make_shared<Echo>());
    channel->failWrites();
    auto loop = std::async(std::launch::async, [&] { return messages->receiveRequests(commands); });
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(loop.get());
}

// Strings that are not UTF-8 leave as U+FFFD: every frame on the link is UTF-8, also when the
// message is cut into several envelopes.
TEST(SendMessage, EveryFrameIsUtf8) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    const std::string big = std::string(600000, 'x') + "\xC3";
    messages->sendMessage(vormtest::mapOf({{"name", COtxString("a\xFF"
                                                               "b")},
                                           {"big", COtxString(big)}}));
    const auto frames = vormtest::splitFrames(channel->output());
    ASSERT_EQ(frames.size(), 2u);
    std::string joined;
    for (const auto& f : frames) {
        EXPECT_TRUE(vormtest::isValidUtf8(f));
        joined += OTX::GetParameter(OTX::FromJSON(f), "data", OTX::StringType).String();
    }
    const COtxValue message = OTX::FromJSON(joined);
    EXPECT_EQ(OTX::GetParameter(message, "name", 0).String(),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(OTX::GetParameter(message, "big", 0).String(), std::string(600000, 'x') + "\xEF\xBF\xBD");
}

// A text that fits one envelope until its ill-formed bytes become U+FFFD, three bytes each, is
// cut into envelopes that each fit a frame.
TEST(SendMessage, ATextThatGrowsWhenRepairedIsCut) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    messages->sendMessage(vormtest::mapOf({{"bad", COtxString(std::string(400000, '\xFF'))}}));
    const auto frames = vormtest::splitFrames(channel->output());
    ASSERT_GT(frames.size(), 1u);
    std::string joined;
    for (const auto& f : frames) {
        EXPECT_LT(f.size(), FrameBufferCapacity);
        joined += OTX::GetParameter(OTX::FromJSON(f), "data", OTX::StringType).String();
    }
    std::string expected;
    for (int i = 0; i < 400000; ++i) expected += "\xEF\xBF\xBD";
    EXPECT_EQ(OTX::GetParameter(OTX::FromJSON(joined), "bad", 0).String(), expected);
}

// The "n" of each message on the link, in the order of its envelope ids.
std::vector<long long> sentNumbers(const std::string& output) {
    std::vector<long long> numbers;
    long long envelope = 0;
    std::string joined;
    for (const auto& f : vormtest::splitFrames(output)) {
        const COtxValue e = OTX::FromJSON(f);
        const long long id = OTX::GetParameter(e, "id", 0).Int();
        if (id != envelope) {
            EXPECT_EQ(id, envelope + 1);
            envelope = id;
        }
        joined += OTX::GetParameter(e, "data", OTX::StringType).String();
        if (OTX::GetParameter(e, "part", 0) == OTX::GetParameter(e, "totalParts", 0)) {
            numbers.push_back(OTX::GetParameter(OTX::FromJSON(joined), "n", 0).Int());
            joined.clear();
        }
    }
    return numbers;
}

COtxValue numbered(long long n, std::size_t padding = 0) {
    return vormtest::mapOf({{"n", COtxInt(n, 2)}, {"text", COtxString(std::string(padding, 'p'))}});
}

// Messages held back for a burst leave with the link's next write, in the order they were sent:
// any message sent where holding is not allowed, a large one, or writeHeld writes them first.
TEST(SendMessage, HeldMessagesLeaveFirstWithTheNextWrite) {
    auto channel = std::make_shared<MemoryChannel>();
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    std::atomic<bool> hold{true};
    std::thread other;
    auto otherChannel = std::make_shared<MemoryChannel>();
    otherChannel->connect();
    auto otherLink = std::make_shared<MessageInterfaceImpl>(otherChannel);
    {
        const HeldAnswers::Scope scope(hold, messages.get());
        messages->sendMessage(numbered(1));
        messages->sendMessage(numbered(2));
        EXPECT_EQ(channel->output(), "");
        // Another link sends at once.
        otherLink->sendMessage(numbered(100));
        EXPECT_EQ(sentNumbers(otherChannel->output()), std::vector<long long>{100});
        EXPECT_EQ(channel->output(), "");
        other = std::thread([&] { messages->sendMessage(numbered(3)); });
        other.join();
        EXPECT_EQ(sentNumbers(channel->output()), (std::vector<long long>{1, 2, 3}));

        messages->sendMessage(numbered(4));
        messages->sendMessage(numbered(5, 700000));  // two envelopes, never held
        EXPECT_EQ(sentNumbers(channel->output()), (std::vector<long long>{1, 2, 3, 4, 5}));

        messages->sendMessage(numbered(6));
        messages->writeHeld();
        messages->sendMessage(numbered(7));
        hold = false;  // as when another thread takes over the reading
        messages->sendMessage(numbered(8));
        EXPECT_EQ(sentNumbers(channel->output()), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    messages->sendMessage(numbered(9));
    EXPECT_EQ(sentNumbers(channel->output()).size(), 9u);
}

// What is held stays small: past the limit it is written, and a failed write of it cancels the
// link without reaching the caller of writeHeld.
TEST(SendMessage, HeldMessagesAreBoundedAndTheirFailureEndsTheLink) {
    auto channel = std::make_shared<MemoryChannel>(std::string(), true);
    channel->connect();
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    std::atomic<bool> hold{true};
    const HeldAnswers::Scope scope(hold, messages.get());
    long long n = 0;
    while (channel->output().empty() && n < 1000) messages->sendMessage(numbered(++n, 1000));
    // One write, as soon as the frames held reached the limit.
    EXPECT_GE(channel->output().size(), MessageInterfaceImpl::HeldBytesLimit);
    EXPECT_LT(channel->output().size(), MessageInterfaceImpl::HeldBytesLimit + 2000);
    EXPECT_EQ(sentNumbers(channel->output()).size(), static_cast<std::size_t>(n));

    messages->sendMessage(numbered(++n));
    channel->failWrites();
    messages->writeHeld();
    auto read = std::async(std::launch::async, [&] {
        char byte = 0;
        channel->readAll(1, &byte);
    });
    const bool cancelled = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!cancelled) channel->cancel();
    EXPECT_TRUE(cancelled);
    EXPECT_THROW(read.get(), std::exception);
}

// What was held back counts as delivered only once written: the look with flush writes it and
// tells of its failure, and so does every later look, also one without flush; a message whose
// own send failed counts too.
TEST(SendMessage, DeliveredTellsWhetherEveryMessageWasWritten) {
    const auto link = [](std::shared_ptr<MemoryChannel>& channel) {
        channel = std::make_shared<MemoryChannel>(std::string(), true);
        channel->connect();
        return std::make_shared<MessageInterfaceImpl>(channel);
    };
    std::shared_ptr<MemoryChannel> channel;
    std::atomic<bool> hold{true};

    auto messages = link(channel);
    {
        const HeldAnswers::Scope scope(hold, messages.get());
        messages->sendMessage(numbered(1));
        EXPECT_TRUE(messages->delivered(false));
        EXPECT_EQ(channel->output(), "");
        EXPECT_TRUE(messages->delivered(true));
        EXPECT_EQ(sentNumbers(channel->output()), std::vector<long long>{1});
    }

    // Held, then its write fails: with flush here, or when another thread writes what is held.
    for (const bool flushHere : {true, false}) {
        SCOPED_TRACE(flushHere ? "written by the look" : "written by another thread");
        messages = link(channel);
        const HeldAnswers::Scope scope(hold, messages.get());
        messages->sendMessage(numbered(2));
        channel->failWrites();
        EXPECT_TRUE(messages->delivered(false)) << "not yet written";
        if (flushHere) {
            EXPECT_FALSE(messages->delivered(true));
        } else {
            std::thread([&] { messages->writeHeld(); }).join();
        }
        EXPECT_FALSE(messages->delivered(false));
        EXPECT_FALSE(messages->delivered(true));
    }

    // Sent at once, and failed.
    messages = link(channel);
    channel->failWrites();
    EXPECT_THROW(messages->sendMessage(numbered(3)), std::exception);
    EXPECT_FALSE(messages->delivered(false));
}

}  // namespace
