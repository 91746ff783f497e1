/*
 * Converts between text lines and binary payloads for both directions of the server connection.
 * Outgoing, the bytes of a PayloadWriter become one hexadecimal line through generalRequest or
 * linkRequest. Incoming, LineSplitter cuts the stream into lines, parseServerLine classifies and
 * decodes one, and a PayloadReader walks its payload. The splitter keeps its partial line between
 * calls, and a reader refers to its bytes without copying them, so they must outlive it.
 */
#include "pduapi/SimuProtocol.h"

#include <cstdio>

#include "platform/text/Hex.h"

namespace zorvpdu {

namespace {

std::string hexPayload(const Bytes& payload) { return vorm::text::hexText(payload, true); }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseNumber(std::string_view text, uint32_t& value) {
    // Eight digits fill 32 bits exactly, so this limit keeps the multiplication below from
    // overflowing. After a bad digit value holds a partial result.
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (const char c : text) {
        const int digit = digitValue(c);
        if (digit < 0) return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

bool parsePayload(std::string_view text, Bytes& payload) {
    if (text.size() % 2) return false;
    payload.clear();
    payload.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        payload.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Empty fields are kept: "S,4400," gives three, the last one empty, and an empty line gives one.
// The views point into line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

}  // namespace

std::string generalRequest(uint16_t code, const Bytes& payload) {
    char head[16];
    std::snprintf(head, sizeof head, "SIMU,%04x", code);
    // An empty payload drops its comma too, so the line ends right after the code.
    return std::string(head) + (payload.empty() ? "" : "," + hexPayload(payload)) + "\n";
}

std::string linkRequest(uint16_t code, uint32_t hCLL, const Bytes& payload) {
    char head[32];
    std::snprintf(head, sizeof head, "SIMU,%04x,%08x", code, hCLL);
    return std::string(head) + (payload.empty() ? "" : "," + hexPayload(payload)) + "\n";
}

std::optional<ServerLine> parseServerLine(std::string_view line) {
    ServerLine out;
    if (!line.empty() && line.front() == 'C') return out;
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 2 || parts[0] != "S" || !parseNumber(parts[1], out.code)) return std::nullopt;
    const bool withHandle =
        (out.code >= 0x4300 && out.code <= 0x43FF) || out.code == LinkEventCode || out.code == ModuleEventCode;
    // The payload field may be absent: "S,4301,2" has 3 fields and is a link reply with an empty
    // payload, while a fifth field is refused.
    const std::size_t payloadField = withHandle ? 3 : 2;
    if (parts.size() > payloadField + 1) return std::nullopt;
    if (withHandle && (parts.size() < 3 || !parseNumber(parts[2], out.handle))) return std::nullopt;
    if (parts.size() == payloadField + 1 && !parsePayload(parts[payloadField], out.payload)) return std::nullopt;
    if (out.code == SystemEventCode) {
        out.kind = ServerLine::Kind::SystemEvent;
    } else if (out.code == ModuleEventCode) {
        out.kind = ServerLine::Kind::ModuleEvent;
    } else if (out.code == LinkEventCode) {
        out.kind = ServerLine::Kind::LinkEvent;
    } else {
        out.kind = withHandle ? ServerLine::Kind::LinkReply : ServerLine::Kind::GeneralReply;
    }
    return out;
}

std::optional<ServerLine> replyHeadOf(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    const auto number = [](std::string_view text, uint32_t& value) {
        // Leading zeros are stripped, so the nine digits "000004301" pass parseNumber's limit as
        // "4301". An all-zero text keeps one digit and reads as 0; an empty one fails.
        const std::size_t digits = text.find_first_not_of('0');
        return parseNumber(digits == std::string_view::npos ? text.substr(0, 1) : text.substr(digits), value);
    };
    ServerLine out;
    if (parts.size() < 2 || parts[0] != "S" || !number(parts[1], out.code)) return std::nullopt;
    if (out.code == SystemEventCode || out.code == ModuleEventCode || out.code == LinkEventCode) return std::nullopt;
    out.kind = ServerLine::Kind::GeneralReply;
    if (out.code >= 0x4300 && out.code <= 0x43FF) {
        if (parts.size() < 3 || !number(parts[2], out.handle)) return std::nullopt;
        out.kind = ServerLine::Kind::LinkReply;
    }
    return out;
}

std::vector<ReceivedLine> LineSplitter::feed(std::string_view bytes) {
    std::vector<ReceivedLine> lines;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            // Empty lines are skipped, so a carriage return and line feed pair ends one line, not
            // two.
            if (!partial_.empty()) lines.push_back({std::move(partial_), skippingLong_});
            // A moved-from string has unspecified content, so it is cleared before the next line.
            partial_.clear();
            skippingLong_ = false;
            continue;
        }
        if (skippingLong_) continue;
        // Reached with the character after the 65536th, so a line of exactly MaxLine passes whole.
        // A longer one is handed over at its end as its first 64 characters, marked cut.
        if (partial_.size() >= MaxLine) {
            partial_.resize(CutKept);
            skippingLong_ = true;
            continue;
        }
        partial_ += c;
    }
    return lines;
}

PayloadWriter& PayloadWriter::u8(uint8_t value) {
    data_.push_back(value);
    return *this;
}

PayloadWriter& PayloadWriter::u16(uint16_t value) {
    data_.push_back(static_cast<uint8_t>(value));
    data_.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

PayloadWriter& PayloadWriter::u32(uint32_t value) {
    // Low byte first: 0x4301 becomes 01 43 00 00.
    for (int shift = 0; shift < 32; shift += 8) data_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

PayloadWriter& PayloadWriter::bytes(const uint8_t* data, std::size_t count) {
    if (data) data_.insert(data_.end(), data, data + count);
    return *this;
}

bool PayloadReader::need(std::size_t count) {
    // Comparing with the remaining length avoids at_ + count, which could wrap for a huge count.
    // at_ is tested first because the constructor's offset may lie past the end, where the
    // subtraction would wrap.
    if (!ok_ || at_ > data_.size() || data_.size() - at_ < count) ok_ = false;
    return ok_;
}

bool PayloadReader::u8(uint8_t& value) {
    if (!need(1)) return false;
    value = data_[at_++];
    return true;
}

bool PayloadReader::u16(uint16_t& value) {
    if (!need(2)) return false;
    value = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return true;
}

bool PayloadReader::u32(uint32_t& value) {
    if (!need(4)) return false;
    value = 0;
    // Goes from the highest byte down, so 01 43 00 00 yields 0x4301.
    for (int i = 3; i >= 0; --i) value = (value << 8) | data_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return true;
}

bool PayloadReader::bytes(std::size_t count, Bytes& out) {
    if (!need(count)) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(at_),
               data_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return true;
}

bool PayloadReader::skip(std::size_t count) {
    if (!need(count)) return false;
    at_ += count;
    return true;
}

}  // namespace zorvpdu
