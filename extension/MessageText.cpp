/*
 * Builds a message's whole JSON text in one string per thread. Each constructor clears that string
 * first, so a second MessageText on the same thread would overwrite the text of one still in use.
 */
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

// Leaves the object open: the caller appends the value and then the closing brace.
void appendResponseHead(std::string& out, const std::string& name, const COtxValue& id, const COtxValue& type) {
    out += "{\"id\":";
    OTX::AppendJSON(id, out);
    out += ",\"response\":";
    OTX::detail::appendJSONString(out, name.data(), name.size());
    out += ",\"type\":";
    OTX::AppendJSON(type, out);
    out += ",\"value\":";
}

MessageText::MessageText(const COtxValue& message) : text_(threadBuffer()) {
    text_.clear();
    OTX::AppendJSON(message, text_);
}

MessageText::MessageText(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value)
    : text_(threadBuffer()) {
    text_.clear();
    appendResponseHead(text_, name, id, type);
    OTX::AppendJSON(value, text_);
    text_ += '}';
}

MessageText::~MessageText() {
    // clear() would keep the capacity; the swap with an empty string frees it once it exceeds 1
    // MiB.
    if (text_.capacity() > MaxKeptRoom) std::string().swap(text_);
}

void MessageText::makeValidUtf8() {
    // A repair replaces the buffer's contents, so views from text() must be taken after this call.
    if (!vorm::text::isValidUtf8(text_)) text_ = vorm::text::validUtf8(text_);
}

}  // namespace vormextension
