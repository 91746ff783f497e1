/*
 * Cuts the bytes of a client into lines and splits a line into the fields of a request. After each
 * add() the caller takes lines with next() until it says Nothing, since text already taken leaves
 * the buffer only when no whole line remains. parseRequest() works on one line alone and keeps no
 * state.
 */
#include "simulators/ZorvEmbServer/Lines.h"

#include <charconv>

#include "platform/text/Hex.h"

namespace zorvemb {

void LineReader::add(std::string_view bytes) {
    if (skipping_) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) return;
        skipping_ = false;
        bytes.remove_prefix(end + 1);
    }
    buffer_.append(bytes);
}

LineReader::Got LineReader::next(std::string& line) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
        const std::size_t length = end - start_;
        // A line over the cap can arrive complete in one piece; its end is known, so nothing has
        // to be skipped.
        const Got got = length > MaxLineBytes ? Got::TooLong : Got::Line;
        if (got == Got::Line) line.assign(buffer_, start_, length);
        start_ = end + 1;
        return got;
    }
    const bool tooLong = buffer_.size() - start_ > MaxLineBytes;
    if (tooLong) {
        buffer_.clear();
        // The rest of the line is still to come; add() drops it up to its line feed, so the line
        // is reported once.
        skipping_ = true;
    } else {
        buffer_.erase(0, start_);
    }
    start_ = 0;
    return tooLong ? Got::TooLong : Got::Nothing;
}

namespace {

// 1 to 8 hexadecimal digits.
std::optional<uint32_t> hexNumber(std::string_view text) {
    uint32_t value = 0;
    if (text.empty() || text.size() > 8) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no digit, so 12g is refused here.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Request> parseRequest(std::string_view line, std::string& error) {
    constexpr std::string_view Head = "SIMU,";
    if (line.substr(0, Head.size()) != Head) {
        error = "not a request";
        return std::nullopt;
    }
    line.remove_prefix(Head.size());
    // The next field, up to a comma or the end.
    bool more = true;
    // An empty field and no field differ: after a last comma this gives empty text once, then
    // nothing.
    const auto field = [&line, &more]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        const std::size_t comma = line.find(',');
        const std::string_view text = line.substr(0, comma);
        more = comma != std::string_view::npos;
        if (more) line.remove_prefix(comma + 1);
        return text;
    };
    Request request;
    const auto code = hexNumber(*field());
    if (!code) {
        error = "bad command code";
        return std::nullopt;
    }
    request.code = *code;
    // In SIMU,4313,1,8004 the 1 is the link handle; after a code outside this range the next field
    // is already the payload.
    request.onLink = request.code >= 0x4300 && request.code <= 0x43FF;
    if (request.onLink) {
        const auto text = field();
        const auto hCLL = text ? hexNumber(*text) : std::nullopt;
        if (!hCLL) {
            error = "bad link handle";
            return std::nullopt;
        }
        request.hCLL = *hCLL;
    }
    if (const auto text = field()) {
        // Two digits a byte, checked before any decoding.
        if (text->size() > 2 * MaxPayloadBytes) {
            error = "payload over 65535 bytes";
            return std::nullopt;
        }
        auto bytes = vorm::text::hexBytes(*text);
        if (!bytes) {
            error = "payload not hexadecimal";
            return std::nullopt;
        }
        request.payload = std::move(*bytes);
    }
    if (field()) {
        error = "too many fields";
        return std::nullopt;
    }
    return request;
}

std::string shownLine(std::string_view line) {
    constexpr std::size_t Shown = 80;
    std::string text;
    // A byte from 0x80 up fails one of the two tests whether char is signed or not.
    for (std::size_t i = 0; i < line.size() && i < Shown; ++i)
        text += line[i] >= 0x20 && line[i] < 0x7F ? line[i] : '?';
    if (line.size() > Shown) text += "...";
    return text;
}

}  // namespace zorvemb
