#include "outside/SelvaOTX/OtxText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace selvaotx::detail {

std::optional<int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFloat(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> parseBoolean(std::string_view text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

std::optional<OTX::Bytes> parseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    OTX::Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    return bytes;
}

std::optional<COtxValue> parseScalar(Kind kind, std::string_view text) {
    switch (kind) {
        case Kind::Boolean:
            if (auto b = parseBoolean(text)) return COtxBool(*b);
            break;
        case Kind::Integer:
            if (auto i = parseInteger(text)) return COtxInt(*i);
            break;
        case Kind::Float:
            if (auto f = parseFloat(text)) return COtxFloat(*f);
            break;
        case Kind::String:
            return COtxString(std::string(text));
        case Kind::ByteField:
            if (auto b = parseHex(text)) return COtxByteField(std::move(*b));
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace selvaotx::detail
