#include "extension/MessageInterfaceImpl.h"

#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "extension/EnvelopeKeys.h"
#include "extension/EnvelopeReading.h"
#include "extension/HeldAnswers.h"
#include "extension/MessageParts.h"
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
        {
            MessageFrame frame(message);
            // Strings from outside may hold bytes that are not UTF-8; the peer gets U+FFFD for them.
            frame.makeValidUtf8();
            if (frame.made()) return send(frame);
        }
        {
            const MessageParts parts(message);
            if (parts.made()) return send(parts);
        }
        MessageText text(message);
        send(text);
    } catch (...) {
        failed_ = true;
        channel_->cancel();
        throw;
    }
}

void MessageInterfaceImpl::sendResponse(const std::string& name, const COtxValue& id, const COtxValue& type,
                                        const COtxValue& value) {
    try {
        {
            MessageFrame frame(name, id, type, value);
            // Strings from outside may hold bytes that are not UTF-8; the peer gets U+FFFD for them.
            frame.makeValidUtf8();
            if (frame.made()) return send(frame);
        }
        {
            const MessageParts parts(name, id, type, value);
            if (parts.made()) return send(parts);
        }
        MessageText text(name, id, type, value);
        send(text);
    } catch (...) {
        failed_ = true;
        channel_->cancel();
        throw;
    }
}

void MessageInterfaceImpl::send(MessageFrame& frame) {
    std::lock_guard lock(sendLock_);
    ++counter_;
    const std::string_view bytes = frame.finish(counter_);
    if (bytes.size() < HeldBytesLimit) return sendSmallLocked(bytes);
    writeHeldLocked();
    channel_->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
}

void MessageInterfaceImpl::send(MessageText& text) {
    // Strings from outside may hold bytes that are not UTF-8; the peer gets U+FFFD for them.
    text.makeValidUtf8();
    std::lock_guard lock(sendLock_);
    ++counter_;
    const Chunker chunker(counter_, text.text(), MaxChunkSize);
    // Large messages are written as they are, so that held_ stays small.
    if (chunker.totalParts() == 1 && text.text().size() < HeldBytesLimit) {
        frame_.clear();
        chunker.appendTo(frame_);
        return sendSmallLocked(frame_);
    }
    writeHeldLocked();
    chunker.writeTo(*channel_, frame_);
}

void MessageInterfaceImpl::send(const MessageParts& parts) {
    std::lock_guard lock(sendLock_);
    ++counter_;
    static_assert(MessageParts::MinReferenced >= HeldBytesLimit, "never a message to hold back");
    const Chunker chunker(counter_, parts.parts(), MaxChunkSize);
    writeHeldLocked();
    chunker.writeTo(*channel_, frame_);
}

void MessageInterfaceImpl::sendSmallLocked(std::string_view frame) {
    if (HeldAnswers::mayHold(this) || !held_.empty()) {
        held_ += frame;
        holding_.store(true, std::memory_order_relaxed);
        if (!HeldAnswers::mayHold(this) || held_.size() >= HeldBytesLimit) writeHeldLocked();
        return;
    }
    channel_->writeAll(static_cast<uint32_t>(frame.size()), frame.data());
}

void MessageInterfaceImpl::writeHeld() noexcept {
    if (holding_.load(std::memory_order_relaxed)) flushHeld();
}

bool MessageInterfaceImpl::delivered(bool flush) {
    // Under the send lock: a write of frames held that failed on another thread is seen.
    if (flush) flushHeld();
    return !failed_;
}

void MessageInterfaceImpl::flushHeld() noexcept {
    std::lock_guard lock(sendLock_);
    try {
        writeHeldLocked();
    } catch (...) {
        channel_->cancel();
    }
}

void MessageInterfaceImpl::writeHeldLocked() {
    if (held_.empty()) return;
    // Dropped whether or not the write succeeds: after a failure the link is given up.
    struct Clear {
        MessageInterfaceImpl& self;
        ~Clear() {
            self.held_.clear();
            self.holding_.store(false, std::memory_order_relaxed);
        }
    } clear{*this};
    try {
        channel_->writeAll(static_cast<uint32_t>(held_.size()), held_.data());
    } catch (...) {
        failed_ = true;  // under the send lock: whoever writes or waits for what is held next sees it
        throw;
    }
}

namespace {

// Frames to requests, on whichever thread holds the reader's role.
class FrameRequests : public RequestSource {
public:
    FrameRequests(FrameReadAhead& reader, MessageInterfaceImpl& link, CommandInterface& commands)
        : reader_(reader), link_(link), commands_(commands) {}

    bool nextRequest(COtxValue& request) override {
        try {
            for (;;) {
                uint32_t length = 0;
                // Nothing is held back while this thread waits for the peer.
                if (!reader_.frameReady()) link_.writeHeld();
                char* frame = reader_.nextFrame(length);
                COtxValue envelope;
                // Read up to the first 0 byte, the message text where it stands in the frame.
                EnvelopeMembers members;
                OTX::SetAsideMember data{EnvelopeKeys::dataKey};
                const EnvelopeRead read = readEnvelope(frame, members, envelope, data);
                if (read == EnvelopeRead::NotJson) {
                    commands_.sendResponse(Fail, "Unknown", COtxInt(0, 2),
                                           COtxString("Request exception: " + envelope.String()));
                    continue;
                }
                if (read == EnvelopeRead::Members) {
                    if (link_.joinEnvelope(members, request)) return true;
                    continue;
                }
                const COtxValue id = OTX::GetParameter(envelope, EnvelopeKeys::get().id, OTX::IntegerType);
                if (link_.joinEnvelope(id, envelope, data, request)) return true;
            }
        } catch (const std::exception& e) {
            // Every failure ends the link: end of input, channel errors, "Invalid length",
            // envelopes that cannot be read or joined.
            VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: " << e.what();
        } catch (...) {
            VORM_LOG_OBJ(Vorm::logINFO, "MessageInterfaceImpl::receiveRequests") << "link ended: unknown failure";
        }
        link_.writeHeld();
        return false;
    }

    bool moreReady() const override { return reader_.frameReady(); }
    const void* answerLink() const override { return &link_; }
    void writeHeld() override { link_.writeHeld(); }

private:
    FrameReadAhead& reader_;
    MessageInterfaceImpl& link_;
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
