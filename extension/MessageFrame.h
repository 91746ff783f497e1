#pragma once
// The one envelope frame of an outgoing message whose text goes in one piece: the message's JSON
// text is written escaped straight into the frame, without the text on its own, in a buffer of
// the calling thread that its next frame reuses. Only one lives on a thread at a time.
#include <cstdint>
#include <string>
#include <string_view>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

class MessageFrame {
public:
    explicit MessageFrame(const COtxValue& message);
    // The frame of the response map {"response": name, "id": id, "type": type, "value": value},
    // made without the map.
    MessageFrame(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value);
    // The frame of the request map {"request": name, "id": id, "parameters": parameters}, made
    // without the map.
    struct Request {};
    MessageFrame(Request, const std::string& name, const COtxValue& id, const COtxValue& parameters);
    // Gives back the buffer's room beyond what is kept for the next frame.
    ~MessageFrame();
    MessageFrame(const MessageFrame&) = delete;
    MessageFrame& operator=(const MessageFrame&) = delete;

    // False when the text needs more than one piece: it goes out as a MessageText then.
    bool made() const { return made_; }
    // Bytes that are not UTF-8 become U+FFFD, as in the message's text. The frame is given up
    // (made() false) when the repaired text no longer goes in one piece.
    void makeValidUtf8();
    // Ends the envelope with the message's number: the whole frame, its length first. Once only.
    std::string_view finish(uint32_t messageNumber);

private:
    bool append(const COtxValue& value);

    std::string& frame_;
    bool made_ = false;
};

}  // namespace vormextension
