#pragma once
// The extension side of a link: sends messages as chunk envelopes under one send lock and runs
// the receive loop (frame, JSON, reassembly, hand-over to the command interface).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "extension/DechunkingSupport.h"
#include "extension/FrameReadAhead.h"
#include "extension/MessageFrame.h"
#include "extension/MessageInterface.h"
#include "extension/MessageParts.h"
#include "extension/MessageText.h"
#include "util/CComm.h"

namespace vormextension {

class MessageInterfaceImpl : public MessageInterface,
                             public std::enable_shared_from_this<MessageInterfaceImpl>,
                             public DechunkingSupport {
public:
    // Does not connect the channel; the receive loop does.
    explicit MessageInterfaceImpl(std::shared_ptr<VormUtil::CComm> channel);
    ~MessageInterfaceImpl() override;

    // Any thread. Every frame is UTF-8: bytes of the message's strings that are not become
    // U+FFFD. A failure reaches the caller, and the channel's read is cancelled so that the
    // receive loop ends: a link that cannot answer is given up. Where HeldAnswers allows it, the
    // frames wait for the link's next write (at most HeldBytesLimit bytes of them); every other
    // message writes those first.
    void sendMessage(const COtxValue& message) override;
    // The same for a response, its text made without the map.
    void sendResponse(const std::string& name, const COtxValue& id, const COtxValue& type,
                      const COtxValue& value) override;
    // Writes the frames held back, if any. A failure cancels the channel's read.
    void writeHeld() noexcept;
    // False once a message failed, whether its sender heard of it or it was held back and its
    // write failed later. With flush, the frames held back are written first.
    bool delivered(bool flush) override;

    static constexpr std::size_t HeldBytesLimit = 64 * 1024;

    // Returns true when the link has ended: end of input, a channel failure, a frame that is too
    // long or an envelope that cannot be read or joined. The frames are read where commands
    // says (CommandInterfaceImpl: on its workers; this thread only waits for the end). A frame that is not JSON is answered
    // "Fail" ("Unknown", 0, "Request exception: " + parser text) and the loop goes on.
    bool receiveRequests(std::shared_ptr<CommandInterface>& commands) override;

private:
    void send(MessageFrame& frame);
    void send(MessageText& text);
    void send(const MessageParts& parts);
    // writeHeld without its quick look.
    void flushHeld() noexcept;
    // Send lock held.
    void writeHeldLocked();
    // Holds a frame back, or writes it after those held. Send lock held.
    void sendSmallLocked(std::string_view frame);

    std::mutex sendLock_;
    std::shared_ptr<VormUtil::CComm> channel_;
    FrameReadAhead reader_;
    uint32_t counter_ = 0;
    std::string frame_;                 // the frame being written, kept for the next one (send lock)
    std::string held_;                  // frames held back for the next write (send lock)
    std::atomic<bool> holding_{false};  // held_ is not empty
    std::atomic<bool> failed_{false};   // a message was not sent, or held and not written
};

}  // namespace vormextension
