#pragma once
// The requesting side of an extension link over two descriptors: requests go out as chunk
// envelopes in frames, responses are read frame by frame and joined.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "extension/DechunkingSupport.h"
#include "platform/Valdex/COtxValue.h"
#include "util/CCommBufBinIn.h"
#include "util/CCommFd.h"

namespace vormtools {

class ExtensionLink {
public:
    // Takes ownership of both descriptors: toExtension is written, fromExtension read.
    ExtensionLink(int toExtension, int fromExtension);
    ~ExtensionLink();
    ExtensionLink(const ExtensionLink&) = delete;
    ExtensionLink& operator=(const ExtensionLink&) = delete;

    // {"request", "id", "parameters"} as chunk envelopes with the next envelope id.
    void sendRequest(const std::string& name, const COtxValue& id, const COtxValue& parameters);
    void sendMessage(const COtxValue& message);
    // One frame with payload as it is.
    void sendFrame(const std::string& payload);
    // Ends the extension's input.
    void closeInput();

    // The next complete message. False at the end of the extension's output or when the output
    // is not the protocol; error() then tells why.
    bool readMessage(COtxValue& message);
    const std::string& error() const { return error_; }
    // Frames read so far whose bytes were not UTF-8; any thread.
    std::size_t framesNotUtf8() const { return framesNotUtf8_; }

private:
    struct Joiner : vormextension::DechunkingSupport {};

    std::shared_ptr<VormUtil::CCommFd> input_;
    std::shared_ptr<VormUtil::CCommFd> output_;
    VormUtil::CCommBufBinIn reader_;
    Joiner joiner_;
    uint32_t counter_ = 0;
    std::string error_;
    std::atomic<std::size_t> framesNotUtf8_{0};
};

// True for a final response type: "Success" or "Fail".
bool isFinalResponse(const COtxValue& response);

}  // namespace vormtools
