// Receive path of an extension: arbitrary bytes arrive as its input; whatever it answers must be
// well-formed frames of whole envelopes that join to response messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "extension/CommandInterfaceImpl.h"
#include "extension/DechunkingSupport.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/tests/MemoryChannel.h"
#include "extension/tests/WireCheck.h"
#include "platform/Valdex/Valdex.h"

using namespace vormextension;

namespace {

class Echo : public CommandObjectInterface {
public:
    std::list<std::string> SupportedCommands() override { return {"Echo", "Fail"}; }
    COtxValue Command(const std::string& name, const COtxValue&, const COtxValue& parameters) override {
        if (name == "Fail") throw parameters;
        return parameters;
    }
};

struct Joiner : DechunkingSupport {};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto channel = std::make_shared<vormtest::MemoryChannel>(
        std::string(reinterpret_cast<const char*>(data), size));
    auto messages = std::make_shared<MessageInterfaceImpl>(channel);
    {
        std::shared_ptr<CommandInterface> commands = std::make_shared<CommandInterfaceImpl>(messages);
        commands->registerObject("Echo", std::make_shared<Echo>());
        messages->receiveRequests(commands);
        check(messages->pendingBytes() <= MaxPendingBytes);
        check(messages->pendingMessages() <= MaxPendingMessages);
    }  // the workers finish what they took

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
