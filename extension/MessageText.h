#pragma once
// The JSON text of one outgoing message, made in a buffer of the calling thread that its next
// message reuses: no block per message. Only one lives on a thread at a time.
#include <string>
#include <string_view>

#include "outside/Valdex/COtxValue.h"

namespace vormextension {

// Appends the text of the response map {"response": name, "id": id, "type": type, "value": ...}
// up to its value, the keys in their order.
void appendResponseHead(std::string& out, const std::string& name, const COtxValue& id, const COtxValue& type);

class MessageText {
public:
    explicit MessageText(const COtxValue& message);
    // The text of the response map {"response": name, "id": id, "type": type, "value": value},
    // made without the map.
    MessageText(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value);
    // Gives back the buffer's room beyond what is kept for the next message.
    ~MessageText();
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    // Bytes that are not UTF-8 become U+FFFD.
    void makeValidUtf8();
    std::string_view text() const { return text_; }

private:
    std::string& text_;
};

}  // namespace vormextension
