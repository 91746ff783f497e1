// The receive path of the local-server connection: bytes cut into reads anywhere, joined into
// lines, parsed, and event payloads decoded as the reader does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pduapi/SimuItems.h"
#include "pduapi/SimuProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    zorvpdu::LineSplitter splitter;
    for (std::size_t at = 0; at < bytes.size(); at += cut + 1) {
        for (const zorvpdu::ReceivedLine& text : splitter.feed(bytes.substr(at, cut + 1))) {
            const auto line = text.cut ? std::nullopt : zorvpdu::parseServerLine(text.text);
            if (!line) {
                zorvpdu::replyHeadOf(text.text);
                continue;
            }
            if (line->kind == zorvpdu::ServerLine::Kind::Close) continue;
            uint32_t token = 0;
            const bool onLink = line->kind == zorvpdu::ServerLine::Kind::LinkEvent;
            zorvpdu::freeEventItem(zorvpdu::decodeEvent(line->payload, onLink, token));
        }
    }
    return 0;
}
