#include "extension/MessageText.h"

#include "outside/Valdex/Valdex.h"
#include "outside/Valdex/ValueNode.h"
#include "platform/text/Utf8.h"

namespace vormextension {

namespace {

// Room kept for the thread's next message.
constexpr std::size_t MaxKeptRoom = std::size_t{1} << 20;

std::string& threadBuffer() {
    thread_local std::string buffer;
    return buffer;
}

}  // namespace

MessageText::MessageText(const COtxValue& message) : text_(threadBuffer()) {
    text_.clear();
    OTX::AppendJSON(message, text_);
}

MessageText::MessageText(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value)
    : text_(threadBuffer()) {
    // The map's keys in their order.
    text_.assign("{\"id\":");
    OTX::AppendJSON(id, text_);
    text_ += ",\"response\":";
    OTX::detail::appendJSONString(text_, name.data(), name.size());
    text_ += ",\"type\":";
    OTX::AppendJSON(type, text_);
    text_ += ",\"value\":";
    OTX::AppendJSON(value, text_);
    text_ += '}';
}

MessageText::~MessageText() {
    if (text_.capacity() > MaxKeptRoom) std::string().swap(text_);
}

void MessageText::makeValidUtf8() {
    if (!vorm::text::isValidUtf8(text_)) text_ = vorm::text::validUtf8(text_);
}

}  // namespace vormextension
