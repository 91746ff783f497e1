// Receive path of an extension: arbitrary bytes arrive as its input; whatever it answers must be
// well-formed frames of whole envelopes that join to response messages. One dispatcher serves
// every input; each input gets its own channel and message interface.
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "extension/CommandInterfaceImpl.h"
#include "extension/DechunkingSupport.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"

using namespace vormextension;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Hands the dispatcher's messages to the message interface of the current input.
class Relay final : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue& message) override {
        std::shared_ptr<MessageInterfaceImpl> target;
        {
            std::lock_guard lock(lock_);
            target = target_;
        }
        if (target) target->sendMessage(message);
    }
    void setTarget(std::shared_ptr<MessageInterfaceImpl> target) {
        std::lock_guard lock(lock_);
        target_ = std::move(target);
    }

private:
    std::mutex lock_;
    std::shared_ptr<MessageInterfaceImpl> target_;
};

// "Echo" answers the parameters, "Fail" throws them; "Drain" with the session's token holds a
// worker at the barrier, so that four of them show that every earlier request has finished.
class Commands : public CommandObjectInterface {
public:
    explicit Commands(long long token) : token_(token) {}
    std::list<std::string> SupportedCommands() override { return {"Echo", "Fail", "Drain"}; }
    COtxValue Command(const std::string& name, const COtxValue&, const COtxValue& parameters) override {
        if (name == "Fail") throw parameters;
        if (name == "Drain") {
            if (parameters == COtxMap(OTX::ValueMap{{COtxString("token"), COtxInt(token_, 2)}})) {
                drained.arrive_and_wait();
            }
            return COtxValue();
        }
        return parameters;
    }
    std::barrier<> drained{CommandInterfaceImpl::WorkerCount + 1};

private:
    long long token_;
};

struct Session {
    Session()
        : token(static_cast<long long>(std::random_device()() | 1)),
          commands(std::make_shared<CommandInterfaceImpl>(relay)),
          objects(std::make_shared<Commands>(token)) {
        commands->registerObject("Test", objects);
    }
    // Returns when every request taken so far has been answered.
    void drain() {
        const COtxValue parameters = COtxMap(OTX::ValueMap{{COtxString("token"), COtxInt(token, 2)}});
        for (int i = 0; i < CommandInterfaceImpl::WorkerCount; ++i) {
            commands->pushRequest(COtxMap(OTX::ValueMap{{COtxString("request"), COtxString("Drain")},
                                                        {COtxString("id"), COtxInt(0, 2)},
                                                        {COtxString("parameters"), parameters}}));
        }
        objects->drained.arrive_and_wait();
    }

    long long token;
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    std::shared_ptr<CommandInterface> commands;
    std::shared_ptr<Commands> objects;
};

struct Joiner : DechunkingSupport {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session* session = new Session();  // lives as long as the fuzzing process
    auto channel = std::make_shared<vormtest::MemoryChannel>(std::string(reinterpret_cast<const char*>(data), size));
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    session->relay->setTarget(messages);
    messages->receiveRequests(session->commands);
    check(messages->pendingBytes() <= MaxPendingBytes);
    check(messages->pendingMessages() <= MaxPendingMessages);
    session->drain();
    session->relay->setTarget(nullptr);

    Joiner joiner;
    for (const std::string& f : vormtest::splitFrames(channel->output())) {
        check(f.size() < FrameBufferCapacity);
        const COtxValue envelope = OTX::FromJSON(f);
        COtxValue response;
        if (!joiner.joinEnvelope(OTX::GetParameter(envelope, "id", OTX::IntegerType), envelope, response)) {
            continue;
        }
        const std::string type = OTX::GetParameter(response, "type", OTX::StringType).String();
        check(type == "Fail" || type == "Success");
        OTX::GetParameter(response, "response", OTX::StringType);
        OTX::GetParameter(response, "id", OTX::EmptyType);
        OTX::GetParameter(response, "value", OTX::EmptyType);
    }
    check(joiner.pendingMessages() == 0);
    return 0;
}
