#include "extension/tests/WireCheck.h"

#include <stdexcept>

#include "platform/Valdex/Valdex.h"
#include "util/FrameFormat.h"

namespace vormtest {

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::vector<std::string> splitFrames(std::string_view stream) {
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        if (stream.size() - pos < VormUtil::FrameHeaderSize) throw std::runtime_error("Cut header");
        const uint32_t n =
            VormUtil::decodeFrameLength(reinterpret_cast<const uint8_t*>(stream.data() + pos));
        pos += VormUtil::FrameHeaderSize;
        if (stream.size() - pos < n) throw std::runtime_error("Cut payload");
        frames.emplace_back(stream.substr(pos, n));
        pos += n;
    }
    return frames;
}

std::string frame(std::string_view payload) {
    uint8_t header[VormUtil::FrameHeaderSize];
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
    if (parameters.Type() != OTX::EmptyType) m[COtxString("parameters")] = parameters;
    return COtxMap(std::move(m));
}

COtxValue mapOf(std::initializer_list<std::pair<const char*, COtxValue>> entries) {
    OTX::ValueMap m;
    for (const auto& [key, value] : entries) m[COtxString(key)] = value;
    return COtxMap(std::move(m));
}

}  // namespace vormtest
