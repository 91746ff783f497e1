#include "extension/MessageInterfaceImpl.h"

#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "extension/EnvelopeKeys.h"
#include "extension/MessageText.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"

namespace vormextension {

MessageInterfaceImpl::MessageInterfaceImpl(std::shared_ptr<VormUtil::CComm> channel)
    : channel_(std::move(channel)), reader_(channel_, FrameBufferCapacity) {}

MessageInterfaceImpl::~MessageInterfaceImpl() = default;

void MessageInterfaceImpl::sendMessage(const COtxValue& message) {
    try {
        MessageText text(message);
        // Strings from outside may hold bytes that are not UTF-8; the peer gets U+FFFD for them.
        text.makeValidUtf8();
        std::lock_guard lock(sendLock_);
        ++counter_;
        Chunker(counter_, text.text(), MaxChunkSize).writeTo(*channel_, frame_);
    } catch (...) {
        channel_->cancel();
        throw;
    }
}

namespace {

// Frames to requests, on whichever thread holds the reader's role.
class FrameRequests : public RequestSource {
public:
    FrameRequests(FrameReadAhead& reader, DechunkingSupport& joiner, CommandInterface& commands)
        : reader_(reader), joiner_(joiner), commands_(commands) {}

    bool nextRequest(COtxValue& request) override {
        try {
            for (;;) {
                uint32_t length = 0;
                char* frame = reader_.nextFrame(length);
                COtxValue envelope;
                // Read up to the first 0 byte, the message text where it stands in the frame.
                OTX::SetAsideMember data{EnvelopeKeys::dataKey};
                if (!OTX::FromJSONInPlace(frame, envelope, &data)) {
                    commands_.sendResponse(Fail, "Unknown", COtxInt(0, 2),
                                           COtxString("Request exception: " + envelope.String()));
                    continue;
                }
                const COtxValue id = OTX::GetParameter(envelope, EnvelopeKeys::get().id, OTX::IntegerType);
                if (joiner_.joinEnvelope(id, envelope, data, request)) return true;
            }
        } catch (const std::exception& e) {
            // Every failure ends the link: end of input, channel errors, "Invalid length",
            // envelopes that cannot be read or joined.
            VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: " << e.what();
        } catch (...) {
            VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: unknown failure";
        }
        return false;
    }

    bool moreReady() const override { return reader_.frameReady(); }

private:
    FrameReadAhead& reader_;
    DechunkingSupport& joiner_;
    CommandInterface& commands_;
};

}  // namespace

bool MessageInterfaceImpl::receiveRequests(std::shared_ptr<CommandInterface>& commands) {
    try {
        channel_->connect();
    } catch (const std::exception& e) {
        VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: " << e.what();
        return true;
    } catch (...) {
        VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: unknown failure";
        return true;
    }
    FrameRequests source(reader_, *this, *commands);
    commands->serveRequests(source);
    return true;
}

}  // namespace vormextension
