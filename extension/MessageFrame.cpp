#include "extension/MessageFrame.h"

#include <charconv>

#include "extension/ChunkEnvelope.h"
#include "outside/Valdex/Valdex.h"
#include "outside/Valdex/ValueNode.h"
#include "platform/text/Utf8.h"

namespace vormextension {

namespace {

// Room kept for the thread's next frame.
constexpr std::size_t MaxKeptFrameRoom = std::size_t{1} << 20;

// Where the escaped text starts: after the length and {"data":".
constexpr std::string_view DataStart = "{\"data\":\"";
constexpr std::size_t TextStart = VormUtil::FrameHeaderSize + DataStart.size();
// Escaped bytes of a text that is always one piece: it is no longer than a piece, and its
// escaped form fits a frame.
constexpr std::size_t TextLimit = MaxChunkSize;
static_assert(TextLimit + 256 < FrameBufferCapacity);

std::string& threadFrameBuffer() {
    thread_local std::string buffer;
    return buffer;
}

void start(std::string& frame) {
    frame.assign(VormUtil::FrameHeaderSize, '\0');
    frame += DataStart;
}

void appendNumberMember(std::string& out, std::string_view key, int64_t n) {
    out += key;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
}

}  // namespace

MessageFrame::MessageFrame(const COtxValue& message) : frame_(threadFrameBuffer()) {
    start(frame_);
    made_ = append(message);
}

MessageFrame::MessageFrame(const std::string& name, const COtxValue& id, const COtxValue& type, const COtxValue& value)
    : frame_(threadFrameBuffer()) {
    // The map's keys in their order, quotes escaped as the text stands inside the envelope.
    start(frame_);
    frame_ += "{\\\"id\\\":";
    if (!append(id)) return;
    frame_ += ",\\\"response\\\":";
    OTX::detail::appendJSONStringInString(frame_, name.data(), name.size());
    frame_ += ",\\\"type\\\":";
    if (!append(type)) return;
    frame_ += ",\\\"value\\\":";
    if (!append(value)) return;
    frame_ += '}';
    made_ = frame_.size() - TextStart <= TextLimit;
}

MessageFrame::MessageFrame(Request, const std::string& name, const COtxValue& id, const COtxValue& parameters)
    : frame_(threadFrameBuffer()) {
    start(frame_);
    frame_ += "{\\\"id\\\":";
    if (!append(id)) return;
    frame_ += ",\\\"parameters\\\":";
    if (!append(parameters)) return;
    frame_ += ",\\\"request\\\":";
    OTX::detail::appendJSONStringInString(frame_, name.data(), name.size());
    frame_ += '}';
    made_ = frame_.size() - TextStart <= TextLimit;
}

MessageFrame::~MessageFrame() {
    if (frame_.capacity() > MaxKeptFrameRoom) std::string().swap(frame_);
}

bool MessageFrame::append(const COtxValue& value) {
    const std::size_t used = frame_.size() - TextStart;
    return used <= TextLimit && OTX::AppendJSONInString(value, frame_, TextLimit - used);
}

void MessageFrame::makeValidUtf8() {
    // Escaping adds ASCII bytes only, so the escaped text is UTF-8 where the text is, and its
    // ill-formed bytes are the text's.
    if (!made_) return;
    const std::string_view text = std::string_view(frame_).substr(TextStart);
    if (!vorm::text::isValidUtf8(text)) {
        // Each ill-formed byte takes three: the text may outgrow one piece.
        std::string valid = vorm::text::validUtf8(text);
        made_ = valid.size() <= TextLimit;
        frame_.resize(TextStart);
        if (made_) frame_ += valid;
    }
}

std::string_view MessageFrame::finish(uint32_t messageNumber) {
    // The rest of the envelope as a chunker writes it: keys in their order.
    frame_ += '"';
    appendNumberMember(frame_, ",\"id\":", static_cast<int32_t>(messageNumber));
    frame_ += ",\"part\":1,\"totalParts\":1}";
    VormUtil::encodeFrameLength(static_cast<uint32_t>(frame_.size() - VormUtil::FrameHeaderSize),
                                reinterpret_cast<uint8_t*>(frame_.data()));
    return frame_;
}

}  // namespace vormextension
