/*
 * Splits a message's JSON text into pieces that each fit one frame once escaped, and writes each
 * as an envelope behind a length header. The constructor views the parts as one text without
 * joining them and plans where each piece ends; the output methods then work from ends_. The bytes
 * behind the views must therefore outlive the Chunker. The frame writers share appendFrame, while
 * makeChunk builds the same envelope as a value map.
 */
#include "extension/Chunker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

#include "extension/EnvelopeKeys.h"
#include "outside/Valdex/Valdex.h"
#include "outside/Valdex/ValueNode.h"
#include "util/FrameFormat.h"

namespace vormextension {

namespace {

// Bytes one text byte takes in the envelope's JSON text: quote and backslash are escaped with a
// backslash, control characters at most as \u00XX; all other bytes pass unchanged.
constexpr uint8_t MaxCost = 6;
constexpr std::array<uint8_t, 256> makeCostTable() {
    std::array<uint8_t, 256> cost{};
    for (int b = 0; b < 256; ++b) cost[b] = 1;
    for (int b = 0; b < 0x20; ++b) cost[b] = MaxCost;
    cost['"'] = 2;
    cost['\\'] = 2;
    return cost;
}
constexpr std::array<uint8_t, 256> Cost = makeCostTable();

// Room for everything of an envelope frame but its data: keys, numbers, quotes, punctuation.
constexpr std::size_t EnvelopeOverhead = 256;
// The 1 is taken off because appendFrame refuses a payload that equals the capacity. Keys, quotes
// and three numbers of up to 11 characters take at most 72 bytes, so the overhead of 256 leaves
// room to spare.
constexpr std::size_t DataBudget = FrameBufferCapacity - 1 - EnvelopeOverhead;

void appendNumber(std::string& out, const char* key, int32_t n) {
    out += key;
    // The longest value, -2147483648, has 11 characters, so to_chars cannot run out of room.
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, r.ptr);
}

bool isContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Chunker::Text::Text(std::vector<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        // Skipping empty pieces keeps the starts strictly rising, so each offset belongs to one
        // part. "ab", "" and "cde" give the starts 0 and 2 and the size 5.
        if (piece.empty()) continue;
        parts.push_back(piece);
        starts.push_back(size);
        size += piece.size();
    }
}

std::size_t Chunker::Text::partAt(std::size_t offset) const {
    if (parts.size() == 1) return 0;
    // Finds the first part that starts after offset and steps back one. With starts 0 and 2,
    // offset 1 gives part 0 and offset 2 gives part 1. The offset must be below size.
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

unsigned char Chunker::Text::byteAt(std::size_t offset) const {
    const std::size_t k = partAt(offset);
    return static_cast<unsigned char>(parts[k][offset - starts[k]]);
}

// The run stops at the end of its part even when n asks for more, so callers loop until they have
// all bytes.
std::string_view Chunker::Text::runAt(std::size_t offset, std::size_t n) const {
    if (n == 0 || offset >= size) return {};
    const std::size_t k = partAt(offset);
    return parts[k].substr(offset - starts[k], n);
}

void Chunker::Text::appendEscaped(std::string& out, std::size_t begin, std::size_t end) const {
    while (begin < end) {
        const std::string_view run = runAt(begin, end - begin);
        OTX::detail::appendJSONEscaped(out, run.data(), run.size());
        begin += run.size();
    }
}

namespace {

// Cuts text into pieces of at most pieceSize bytes whose escaped form fits one frame, each cut on
// a UTF-8 character boundary (text that is not UTF-8 there is cut where the size says).
template <class Text>
std::vector<std::size_t> planPieces(const Text& text, std::size_t pieceSize) {
    // Each entry is the offset just past its piece and so the start of the next one. An empty text
    // gets no entry.
    std::vector<std::size_t> ends;
    // One piece whatever its bytes escape to.
    if (text.size <= pieceSize && text.size <= DataBudget / MaxCost) {
        if (text.size != 0) ends.push_back(text.size);
        return ends;
    }
    std::size_t pos = 0;
    while (pos < text.size) {
        const std::size_t limit = std::min(text.size, pos + pieceSize);
        std::size_t end = pos;
        std::size_t cost = 0;
        while (end < limit) {
            // A run of bytes that pass unescaped, one each, as far as the budget and the part go.
            const std::size_t bound = std::min(limit - end, DataBudget - cost);
            const std::string_view bytes = text.runAt(end, bound);
            const std::size_t run = OTX::detail::plainJSONRun(bytes.data(), bytes.size());
            cost += run;
            end += run;
            if (end == limit) break;
            if (run == bytes.size() && run < bound) continue;  // the part ended, the piece goes on
            // Here the run stopped at a byte that needs escaping, or the budget is used up. In the
            // second case any cost is too much and the piece ends.
            const std::size_t c = Cost[text.byteAt(end)];
            if (cost + c > DataBudget) break;
            cost += c;
            ++end;
        }
        if (end < text.size) {
            std::size_t cut = end;
            // The byte at cut would open the next piece, so a continuation byte there means a
            // split character. If a three-byte character lies at 9 to 11 and end is 11, cut goes
            // back to 9 and the whole character moves on. At least one byte stays in the piece, so
            // the plan always advances.
            for (int back = 0; back < 3 && cut > pos + 1 && isContinuationByte(text.byteAt(cut)); ++back) --cut;
            if (!isContinuationByte(text.byteAt(cut))) end = cut;
        }
        ends.push_back(end);
        pos = end;
    }
    return ends;
}

}  // namespace

Chunker::Chunker(uint32_t messageNumber, std::string_view text, int32_t pieceSize)
    : Chunker(messageNumber, std::vector<std::string_view>{text}, pieceSize) {}

Chunker::Chunker(uint32_t messageNumber, std::vector<std::string_view> parts, int32_t pieceSize)
    : messageNumber_(messageNumber), text_(std::move(parts)), pieceSize_(pieceSize) {
    if (pieceSize > MaxChunkSize) {
        throw std::runtime_error("Chunk size specified is too big, max = " + std::to_string(MaxChunkSize));
    }
    // Must come before the planning: with a size of 0 no piece would ever move forward.
    if (pieceSize < 1) throw std::runtime_error("Chunk size must be positive");
    ends_ = planPieces(text_, static_cast<std::size_t>(pieceSize_));
}

// An upper bound, since each control character counts 6 even where a shorter escape exists. The
// letter a, a quote and a newline count 1 + 2 + 6 = 9.
std::size_t Chunker::escapedLength(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char b : text) n += Cost[b];
    return n;
}

COtxValue Chunker::makeChunk(int32_t part, int32_t totalParts) const {
    const EnvelopeKeys& keys = EnvelopeKeys::get();
    std::map<COtxValue, COtxValue> envelope;
    // Numbers from 2147483648 up turn negative here, 4294967295 into -1; appendFrame converts the
    // same way, so both forms agree.
    envelope[keys.id] = COtxInt(static_cast<int32_t>(messageNumber_), 2);
    envelope[keys.part] = COtxInt(part, 2);
    envelope[keys.totalParts] = COtxInt(totalParts, 2);
    std::size_t begin = 0;
    std::size_t end = text_.size;
    // A total of 1 takes the whole text, whatever the plan says. Otherwise part counts from 1:
    // with ends 10 and 20, part 2 covers the bytes from 10 up to 20.
    if (totalParts != 1) {
        if (part < 1 || part > this->totalParts()) throw std::out_of_range("No such part");
        begin = part == 1 ? 0 : ends_[part - 2];
        end = ends_[part - 1];
    }
    std::string data;
    data.reserve(end - begin);
    for (std::size_t at = begin; at < end;) {
        const std::string_view run = text_.runAt(at, end - at);
        data += run;
        at += run.size();
    }
    envelope[keys.data] = COtxString(std::move(data));
    return COtxMap(envelope);
}

void Chunker::writeTo(const std::shared_ptr<VormUtil::CComm>& channel) const {
    std::string frame;
    writeTo(*channel, frame);
}

void Chunker::writeTo(VormUtil::CComm& channel, std::string& frames) const {
    frames.clear();
    for (int32_t part = 1; part <= totalParts(); ++part) {
        appendFrame(frames, part);
        // Gathers small frames into one write and sends once the capacity is reached; the last
        // part sends the rest. The caller's buffer comes back empty and can serve the next
        // message.
        if (frames.size() >= FrameBufferCapacity || part == totalParts()) {
            channel.writeAll(static_cast<uint32_t>(frames.size()), frames.data());
            frames.clear();
        }
    }
}

void Chunker::appendTo(std::string& frames) const {
    for (int32_t part = 1; part <= totalParts(); ++part) appendFrame(frames, part);
}

void Chunker::appendFrame(std::string& out, int32_t part) const {
    const int32_t total = totalParts();
    const std::size_t begin = part == 1 ? 0 : ends_[part - 2];
    const std::size_t end = ends_[part - 1];
    // The same text as the envelope map's JSON: keys in their order, data escaped as the value
    // writer escapes it.
    const std::size_t start = out.size();
    // Holds the header's place until the payload's length is known. Its position is kept as an
    // offset, because growing the string can move its bytes.
    out.append(VormUtil::FrameHeaderSize, '\0');
    out += "{\"data\":\"";
    text_.appendEscaped(out, begin, end);
    out += '"';
    appendNumber(out, ",\"id\":", static_cast<int32_t>(messageNumber_));
    appendNumber(out, ",\"part\":", part);
    appendNumber(out, ",\"totalParts\":", total);
    out += '}';
    const std::size_t payload = out.size() - start - VormUtil::FrameHeaderSize;
    if (payload >= FrameBufferCapacity) {
        // Drops the unfinished frame, so the frames already in out stay whole for the caller.
        out.resize(start);
        throw std::runtime_error("Envelope does not fit a frame: " + std::to_string(payload));
    }
    VormUtil::encodeFrameLength(static_cast<uint32_t>(payload), reinterpret_cast<uint8_t*>(out.data() + start));
}

}  // namespace vormextension
