/*
 * Builds and takes apart the link data the tests use: mapOf makes the map behind an envelope's
 * text, frame puts a length before a payload, and splitFrames undoes frame.
 */
#include "extension/tests/WireCheck.h"

#include <stdexcept>

#include "outside/Valdex/Valdex.h"
#include "util/FrameFormat.h"

namespace vormtest {

std::vector<std::string> splitFrames(std::string_view stream) {
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        // pos never passes the end of the stream, so this unsigned subtraction cannot wrap.
        if (stream.size() - pos < VormUtil::FrameHeaderSize) throw std::runtime_error("Cut header");
        const uint32_t n = VormUtil::decodeFrameLength(reinterpret_cast<const uint8_t*>(stream.data() + pos));
        pos += VormUtil::FrameHeaderSize;
        if (stream.size() - pos < n) throw std::runtime_error("Cut payload");
        // A length of 0 yields an empty string; a 3-byte payload after its 4-byte header moves pos
        // from 0 to 4 to 7.
        frames.emplace_back(stream.substr(pos, n));
        pos += n;
    }
    return frames;
}

std::string frame(std::string_view payload) {
    uint8_t header[VormUtil::FrameHeaderSize];
    // The length is cut to 32 bits, so a payload must stay below 4 GiB.
    VormUtil::encodeFrameLength(static_cast<uint32_t>(payload.size()), header);
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    out.append(payload);
    return out;
}

std::string envelopeText(long long id, long long part, long long totalParts, std::string_view data) {
    return mapOf({{"id", COtxInt(id, 2)},
                  {"part", COtxInt(part, 2)},
                  {"totalParts", COtxInt(totalParts, 2)},
                  {"data", COtxString(std::string(data))}})
        .ToJSON()
        .String();
}

COtxValue requestMessage(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
    OTX::ValueMap m{{COtxString("request"), COtxString(name)}, {COtxString("id"), id}};
    // An empty value, the default, leaves the key out altogether.
    if (parameters.Type() != OTX::EmptyType) m[COtxString("parameters")] = parameters;
    return COtxMap(std::move(m));
}

COtxValue mapOf(std::initializer_list<std::pair<const char*, COtxValue>> entries) {
    OTX::ValueMap m;
    // A key given twice keeps its last value.
    for (const auto& [key, value] : entries) m[COtxString(key)] = value;
    return COtxMap(std::move(m));
}

}  // namespace vormtest
