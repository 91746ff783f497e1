/*
 * Runs both directions of an extension link over one channel. Senders on any thread build a frame,
 * then take the send lock to number and write it. A reader thread cuts frames from the channel,
 * reads each as an envelope, joins envelopes into messages and hands these to the receiver, as
 * batches of texts where it takes them and otherwise as values. The first exception ends the
 * reading loop, and its text becomes the reason given to OnEnd. The receiver is held weakly, so
 * messages that complete after it has gone are dropped.
 */
#include "extension/ExtensionInterfaceImpl.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "extension/ChunkEnvelope.h"
#include "extension/Chunker.h"
#include "extension/EnvelopeKeys.h"
#include "extension/EnvelopeReading.h"
#include "extension/FrameReadAhead.h"
#include "extension/MessageFrame.h"
#include "extension/MessageText.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/WriteFrame.h"

namespace vormextension {

ExtensionInterfaceImpl::ExtensionInterfaceImpl(std::shared_ptr<ExtensionResponseInterface> responses,
                                               std::shared_ptr<VormUtil::CComm> channel, FrameObserver observer)
    : responses_(responses), channel_(std::move(channel)), observer_(std::move(observer)) {
    // Connecting comes first so that a failure throws before a thread exists. reader_ is the last
    // member declared, so the others are already built when the thread starts using them.
    channel_->connect();
    reader_ = std::thread([this] { readMessages(); });
}

ExtensionInterfaceImpl::~ExtensionInterfaceImpl() {
    // The join must come last: disconnecting ends a blocked read and OnStop releases a callback
    // that waits, and without either the join could wait forever.
    if (channel_->isConnected()) channel_->disconnect();
    if (const auto responses = responses_.lock()) responses->OnStop();
    reader_.join();
}

std::unique_ptr<ExtensionInterfaceImpl> ExtensionInterfaceImpl::start(
    std::shared_ptr<ExtensionResponseInterface> responses, const std::string& program,
    const std::vector<std::string>& arguments, int* error, const vorm::platform::SpawnOptions& options) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    vorm::platform::ChildProcess child;
    const auto streams = error ? vorm::platform::ChildStreams::Pipes : vorm::platform::ChildStreams::ErrorDiscarded;
    if (!vorm::platform::spawnProgram(program, argv, child, streams, options)) {
        throw std::system_error(errno, std::generic_category(), "Cannot start " + program);
    }
    if (error) *error = child.error;
    // Room for a large message in each pipe, so that neither side waits on the other every 64 KiB
    // (the system's limit may refuse it; the default room then stays).
    for (const int fd : {child.input, child.output}) ::fcntl(fd, F_SETPIPE_SZ, PipeRoom);
    auto link = std::make_unique<ExtensionInterfaceImpl>(
        std::move(responses), std::make_shared<VormUtil::CCommFd>(child.output, child.input));
    // The reader is already running at this point, so it must not use process_ or answers_.
    link->process_ = child.pid;
    link->answers_ = child.output;
    return link;
}

bool ExtensionInterfaceImpl::limitAnswerRoom(int bytes) {
    // On success fcntl returns the size set, which is above 0, and on failure -1. Over a channel
    // taken as it is, answers_ is -1 and the result is false.
    return answers_ >= 0 && ::fcntl(answers_, F_SETPIPE_SZ, bytes) > 0;
}

void ExtensionInterfaceImpl::request(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    {
        // The frame is built before the lock is taken, so other senders wait only for the writing.
        // When it cannot be made, the request is built as a map and takes the general path.
        MessageFrame frame(MessageFrame::Request{}, name, id, parameters);
        if (frame.made()) return send(frame);
    }
    OTX::ValueMap message;
    message[COtxString("request")] = COtxString(name);
    message[COtxString("id")] = id;
    message[COtxString("parameters")] = parameters;
    sendMessage(COtxMap(std::move(message)));
}

void ExtensionInterfaceImpl::sendMessage(const COtxValue& message) {
    {
        MessageFrame frame(message);
        if (frame.made()) return send(frame);
    }
    const MessageText text(message);
    std::lock_guard lock(sendLock_);
    ++counter_;
    // The lock is held over all chunks of the message, because frame_ is shared by the senders.
    Chunker(counter_, text.text(), MaxChunkSize).writeTo(*channel_, frame_);
}

void ExtensionInterfaceImpl::send(MessageFrame& frame) {
    std::lock_guard lock(sendLock_);
    // The id is taken under the same lock as the write, so ids go out in counting order.
    const std::string_view bytes = frame.finish(++counter_);
    channel_->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
}

void ExtensionInterfaceImpl::sendFrame(const std::string& payload) {
    std::lock_guard lock(sendLock_);
    VormUtil::writeFrame(*channel_, payload.data(), static_cast<uint32_t>(payload.size()));
}

void ExtensionInterfaceImpl::sendRaw(const std::string& bytes) {
    std::lock_guard lock(sendLock_);
    channel_->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
}

void ExtensionInterfaceImpl::endRequests() {
    // Taking the lock lets a message being written finish before the writing side closes.
    std::lock_guard lock(sendLock_);
    channel_->closeWriting();
}

std::string ExtensionInterfaceImpl::unreadOutput() const {
    std::lock_guard lock(unreadLock_);
    return unread_;
}

void ExtensionInterfaceImpl::readMessages() {
    std::string reason;
    // The first bytes of the frame being read, kept before reading it changes them in place.
    char head[UnreadShown + 1];
    std::size_t headLength = 0;
    bool inFrame = false;
    // Declared outside the try so that the handler can still ask it for unread bytes; it is empty
    // there if making it threw.
    std::optional<FrameReadAhead> reader;
    // Messages that came whole, as texts, handed on together before the reader waits for more.
    std::vector<std::string> texts;
    // The number of texts waiting, which can be below texts.size(): strings past it are kept for
    // reuse.
    std::size_t count = 0;
    const auto handOn = [&] {
        if (count == 0) return;
        if (const auto responses = responses_.lock()) responses->OnResponseTexts(texts, count);
        count = 0;
    };
    try {
        reader.emplace(channel_, VormUtil::FrameBufferCapacity);
        for (;;) {
            inFrame = false;
            // Waiting texts go out before nextFrame could block, so none is held back while the
            // link is quiet. With three whole frames buffered, their texts go in one call; a
            // longer run is cut at 64.
            if (count == MaxHandedOnTogether || (count > 0 && !reader->frameReady())) handOn();
            uint32_t length = 0;
            char* frame = reader->nextFrame(length);
            headLength = std::min<std::size_t>(length, sizeof head);
            std::memcpy(head, frame, headLength);
            inFrame = true;
            COtxValue envelope;
            // Read in place, the message text where it stands in the frame, unless the text is
            // wanted as it came.
            EnvelopeMembers members;
            OTX::SetAsideMember data{EnvelopeKeys::dataKey};
            EnvelopeRead read = EnvelopeRead::Value;
            if (observer_) {
                // The observer needs the text unchanged, so this path parses a copy. data.text
                // stays null, which tells joinEnvelope to take "data" from the envelope value.
                const std::string text(frame, length);
                envelope = OTX::FromJSON(text);
                observer_(text, envelope);
            } else {
                read = readEnvelope(frame, length, members, envelope, data);
                if (read == EnvelopeRead::NotJson) throw COtxException(OTX::ErrorJSON, envelope.String());
            }
            const auto responses = responses_.lock();
            // A receiver that takes texts reads them on its own thread: the values are then made
            // and freed there, not made here and freed there.
            std::string* text = nullptr;
            if (responses && responses->takesText()) {
                if (count == texts.size()) texts.emplace_back();
                text = &texts[count];
                // The string may hold an older text. It must be empty here, since text left empty
                // after the join means that the result is in message.
                text->clear();
            }
            COtxValue message;
            const bool joined =
                read == EnvelopeRead::Members
                    ? joinEnvelope(members, message, text)
                    : joinEnvelope(OTX::GetParameter(envelope, EnvelopeKeys::get().id, OTX::IntegerType), envelope,
                                   data, message, text);
            // count has not moved, so the next envelope uses the same string again.
            if (!joined) continue;
            if (!responses) continue;
            if (text && !text->empty()) {
                ++count;
            } else {
                // Texts that arrived earlier go first, which keeps arrival order.
                handOn();
                responses->OnResponse(message);
            }
        }
    } catch (const std::exception& e) {
        reason = e.what();
        std::lock_guard lock(unreadLock_);
        // Once a frame was taken, the saved head is used because parsing may have changed the
        // buffer; before that, the bytes are still in the reader.
        unread_ = inFrame ? std::string(head, headLength) : reader ? reader->unread(UnreadShown + 1) : "";
    }
    try {
        // Messages completed before the link ended must arrive ahead of OnEnd. An exception from
        // the receiver is swallowed so that OnEnd is still called.
        handOn();
    } catch (...) {
    }
    if (const auto responses = responses_.lock()) responses->OnEnd(reason);
}

}  // namespace vormextension
