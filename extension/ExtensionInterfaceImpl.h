#pragma once
// The requester over one channel: requests go out as chunk envelopes under a send lock, and a
// reader thread joins the incoming envelopes into messages and hands each to the response
// interface (held weakly). Takes a channel, or starts an extension program on pipes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "extension/DechunkingSupport.h"
#include "extension/ExtensionInterface.h"
#include "extension/ExtensionResponseInterface.h"
#include "extension/MessageFrame.h"
#include "platform/process/Process.h"
#include "util/CComm.h"

namespace vormextension {

class ExtensionInterfaceImpl : public ExtensionInterface, public DechunkingSupport {
public:
    // Told of every frame's text and its envelope before the envelope is joined (reader thread).
    using FrameObserver = std::function<void(const std::string& text, const COtxValue& envelope)>;

    // Connects the channel (a connect error leaves the constructor) and starts the reader.
    ExtensionInterfaceImpl(std::shared_ptr<ExtensionResponseInterface> responses,
                           std::shared_ptr<VormUtil::CComm> channel, FrameObserver observer = {});
    // Disconnects the channel, which ends the reader's blocked read, and joins the reader.
    ~ExtensionInterfaceImpl() override;
    ExtensionInterfaceImpl(const ExtensionInterfaceImpl&) = delete;
    ExtensionInterfaceImpl& operator=(const ExtensionInterfaceImpl&) = delete;

    // Bytes each pipe of a started program may hold, where the system allows it.
    static constexpr int PipeRoom = 1 << 20;

    // Starts program with exactly these arguments (no shell), its standard input and output as
    // the channel (pipes of PipeRoom bytes); standard error goes to *error when given (the read
    // end, owned by the caller), else to /dev/null. The child is reaped when it ends, unless
    // options ask the caller to reap it. Throws std::system_error "Cannot start " + program with
    // the reason.
    static std::unique_ptr<ExtensionInterfaceImpl> start(std::shared_ptr<ExtensionResponseInterface> responses,
                                                         const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         int* error = nullptr,
                                                         const vorm::platform::SpawnOptions& options = {});

    void request(const std::string& name, const COtxValue& id, const COtxValue& parameters) override;
    // Any message as chunk envelopes with the next envelope id.
    void sendMessage(const COtxValue& message);
    // One frame with payload as it is.
    void sendFrame(const std::string& payload);
    // Bytes as they are, no framing.
    void sendRaw(const std::string& bytes);
    // Ends the extension's input; its answers are still read.
    void endRequests();

    // The started program's process id; -1 over a channel taken as it is.
    pid_t process() const { return process_; }
    // Makes the pipe that a started program's answers come through hold at most bytes (rounded up
    // to a page), so that little is read ahead of the caller; false when the system refuses.
    bool limitAnswerRoom(int bytes);

    // Bytes of unreadable output shown at most.
    static constexpr std::size_t UnreadShown = 64;
    // Once the link has ended over output it could not read as a message, the first bytes of that
    // output (up to UnreadShown, plus one when more were there): the frame that failed, or, for a
    // length refused or a frame cut short by the end of the output, the bytes from its length on.
    // Empty while the link runs and when it ended between two frames.
    std::string unreadOutput() const;

private:
    // Whole messages read ahead that the reader hands on to a receiver that takes texts at once.
    static constexpr std::size_t MaxHandedOnTogether = 64;

    void readMessages();
    // Writes the frame with the next envelope id.
    void send(MessageFrame& frame);

    std::weak_ptr<ExtensionResponseInterface> responses_;
    std::shared_ptr<VormUtil::CComm> channel_;
    FrameObserver observer_;
    std::mutex sendLock_;
    std::string frame_;     // the frame being written, kept for the next one (send lock)
    uint32_t counter_ = 0;  // envelope ids; the first is 1, and it wraps as the envelopes' signed ids do
    pid_t process_ = -1;
    int answers_ = -1;  // the read end of a started program's output, owned by the channel
    mutable std::mutex unreadLock_;
    std::string unread_;
    std::thread reader_;
};

}  // namespace vormextension
