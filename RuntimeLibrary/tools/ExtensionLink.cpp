/*
 * Messages go out as JSON cut into numbered chunk envelopes on one descriptor, and come back from
 * frames on the other. sendRequest() wraps its arguments in a map for sendMessage(), while
 * readMessage() feeds frames to joiner_ until a message is whole. The constructor connects both
 * directions.
 */
#include "RuntimeLibrary/tools/ExtensionLink.h"

#include "extension/Chunker.h"
#include "platform/Valdex/Valdex.h"
#include "platform/text/Utf8.h"
#include "util/FrameFormat.h"
#include "util/WriteFrame.h"

namespace vormtools {

// Members are initialised in the order of their declaration, so output_ must stay declared before
// reader_, which is built from it.
ExtensionLink::ExtensionLink(int toExtension, int fromExtension)
    : input_(std::make_shared<VormUtil::CCommFd>(-1, toExtension)),
      output_(std::make_shared<VormUtil::CCommFd>(fromExtension, -1)),
      reader_(output_, VormUtil::FrameBufferCapacity) {
    input_->connect();
    output_->connect();
}

ExtensionLink::~ExtensionLink() = default;

void ExtensionLink::sendRequest(const std::string& name, const COtxValue& id,
                                const COtxValue& parameters) {
    OTX::ValueMap request;
    request[COtxString("request")] = COtxString(name);
    request[COtxString("id")] = id;
    request[COtxString("parameters")] = parameters;
    sendMessage(COtxMap(std::move(request)));
}

void ExtensionLink::sendMessage(const COtxValue& message) {
    const COtxValue text = message.ToJSON();
    // The first message gets id 1. counter_ is a plain integer, so two threads must not send at
    // once.
    vormextension::Chunker chunker(++counter_, text, vormextension::MaxChunkSize);
    chunker.writeTo(input_);
}

void ExtensionLink::sendFrame(const std::string& payload) {
    VormUtil::writeFrame(*input_, payload.data(), static_cast<uint32_t>(payload.size()));
}

void ExtensionLink::closeInput() {
    if (input_->isConnected()) input_->disconnect();
}

bool ExtensionLink::readMessage(COtxValue& message) {
    try {
        // Only a whole message or an exception leaves this loop; every false result therefore
        // comes with the exception's text in error_.
        for (;;) {
            reader_.readFrame();
            const std::string text(reinterpret_cast<const char*>(reader_.readPtr()),
                                   reader_.writePtr() - reader_.readPtr());
            // Such a frame is only counted; its text still goes to the parser.
            if (!vorm::text::isValidUtf8(text)) ++framesNotUtf8_;
            const COtxValue envelope = OTX::FromJSON(text);
            if (joiner_.joinEnvelope(OTX::GetParameter(envelope, "id", OTX::IntegerType), envelope,
                                     message)) {
                return true;
            }
        }
    } catch (const std::exception& e) {
        error_ = e.what();
    }
    return false;
}

// A response whose type cannot be read counts as not final, and nothing is thrown.
bool isFinalResponse(const COtxValue& response) {
    try {
        const std::string type = OTX::GetParameter(response, "type", OTX::StringType).String();
        return type == "Success" || type == "Fail";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vormtools
