#pragma once
// Sender side of chunk envelopes: cuts the JSON text of one message into pieces and writes each
// as an envelope frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extension/ChunkEnvelope.h"
#include "outside/Valdex/COtxValue.h"
#include "util/CComm.h"

namespace vormextension {

class Chunker {
public:
    // text must outlive the chunker. A piece size above MaxChunkSize throws "Chunk size
    // specified is too big, max = 524288".
    Chunker(uint32_t messageNumber, std::string_view text, int32_t pieceSize);
    // The text in consecutive parts, cut and sent as if they were one text; the parts' bytes
    // must outlive the chunker.
    Chunker(uint32_t messageNumber, std::vector<std::string_view> parts, int32_t pieceSize);
    // text is a string value.
    Chunker(uint32_t messageNumber, const COtxValue& text, int32_t pieceSize)
        : Chunker(messageNumber, std::string_view(text.String()), pieceSize) {}

    // Number of envelopes of the message (0 for an empty text).
    int32_t totalParts() const { return static_cast<int32_t>(ends_.size()); }
    // The envelope of one part, 1 to totalParts.
    COtxValue makeChunk(int32_t part, int32_t totalParts) const;
    // Writes every envelope as one frame; channel failures reach the caller.
    void writeTo(const std::shared_ptr<VormUtil::CComm>& channel) const;
    // The same, the frames made in frames (kept by the caller for the next message) and written
    // together, a write for each FrameBufferCapacity bytes or more: the reader is woken once for
    // them and reads them whole, instead of taking each while the next is being written.
    void writeTo(VormUtil::CComm& channel, std::string& frames) const;
    // Appends every envelope frame to frames, for a later write.
    void appendTo(std::string& frames) const;

    // Bytes that text takes inside a JSON string of the envelope (at least its escaped length).
    static std::size_t escapedLength(std::string_view text);

private:
    void appendFrame(std::string& out, int32_t part) const;

    // The text as its parts, read by offsets in the whole.
    struct Text {
        std::vector<std::string_view> parts;
        std::vector<std::size_t> starts;  // offset of each part in the whole
        std::size_t size = 0;

        explicit Text(std::vector<std::string_view> pieces);
        // The part that holds the byte at offset (below size).
        std::size_t partAt(std::size_t offset) const;
        unsigned char byteAt(std::size_t offset) const;
        // The bytes from offset to the end of its part, at most n.
        std::string_view runAt(std::size_t offset, std::size_t n) const;
        // Appends the bytes from begin to end escaped for a JSON string.
        void appendEscaped(std::string& out, std::size_t begin, std::size_t end) const;
    };

    uint32_t messageNumber_;
    Text text_;
    int32_t pieceSize_;
    std::vector<std::size_t> ends_;  // end offset of each piece in the text
};

}  // namespace vormextension
