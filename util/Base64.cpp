#include "util/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace VormUtil {
namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t Invalid = 0xFF;
constexpr uint8_t Pad = 0xFE;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = Invalid;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(Alphabet[i])] = i;
    table[static_cast<uint8_t>('=')] = Pad;
    return table;
}
constexpr std::array<uint8_t, 256> DecodeTable = makeDecodeTable();

// Each character's six bits already in their place among the three bytes of its group (byte 0
// in the low bits), for each of the four places; anything but the alphabet sets bit 24.
using PlacedTable = std::array<uint32_t, 256>;
constexpr PlacedTable makePlacedTable(int place) {
    PlacedTable table{};
    for (int c = 0; c < 256; ++c) {
        const uint32_t v = DecodeTable[c];
        if (v >= 64) {
            table[c] = 1u << 24;
            continue;
        }
        switch (place) {
            case 0:
                table[c] = v << 2;
                break;
            case 1:
                table[c] = (v >> 4) | ((v & 15) << 12);
                break;
            case 2:
                table[c] = ((v >> 2) << 8) | ((v & 3) << 22);
                break;
            default:
                table[c] = v << 16;
                break;
        }
    }
    return table;
}
constexpr PlacedTable Placed0 = makePlacedTable(0), Placed1 = makePlacedTable(1), Placed2 = makePlacedTable(2),
                      Placed3 = makePlacedTable(3);

// The two characters of every 12-bit value: three bytes encode with two look-ups.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {Alphabet[i >> 6], Alphabet[i & 63]};
    return table;
}
constexpr std::array<std::array<char, 2>, 4096> PairTable = makePairTable();

[[noreturn]] void refuse(const std::string& what, std::size_t offset) {
    throw Base64Error("Invalid base64: " + what + " at offset " + std::to_string(offset));
}

[[noreturn]] void refuseCharacter(unsigned char c, std::size_t offset) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", c);
    refuse(std::string("character ") + code, offset);
}

// The 6-bit value of text[i]; refuses padding and bytes outside the alphabet. base is where text
// starts in the whole text, for the offset in the message.
uint32_t sextet(std::string_view text, std::size_t i, std::size_t base) {
    const uint8_t v = DecodeTable[static_cast<unsigned char>(text[i])];
    if (v == Pad) refuse("padding before the end", base + i);
    if (v == Invalid) refuseCharacter(static_cast<unsigned char>(text[i]), base + i);
    return v;
}

void checkLength(std::size_t n) {
    if (n % 4 != 0) throw Base64Error("Invalid base64: length " + std::to_string(n) + " is not a multiple of 4");
}

// Appends the bytes of text, whole groups of four, which starts at base of the whole text; only
// the end of the whole text (atEnd) may hold padding. out is unchanged when text is refused.
void decodeAppend(std::string_view text, std::size_t base, bool atEnd, std::string& out) {
    const std::size_t n = text.size();
    if (n == 0) return;
    // Padding: at most two "=", only at the end.
    std::size_t pad = 0;
    if (atEnd && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    const std::size_t full = n - (pad ? 4 : 0);  // characters of complete groups

    const std::size_t start = out.size();
    out.resize(start + n / 4 * 3 - pad);
    auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
    try {
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t i = 0; i < full; i += 4) {
            const uint32_t v = Placed0[t[i]] | Placed1[t[i + 1]] | Placed2[t[i + 2]] | Placed3[t[i + 3]];
            if (v >> 24) {
                // Slow path only to name the offending character.
                for (std::size_t k = i; k < i + 4; ++k) sextet(text, k, base);
            }
            *o++ = static_cast<unsigned char>(v);
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v >> 16);
        }
        if (pad) {
            const std::size_t i = full;
            const uint32_t a = sextet(text, i, base), b = sextet(text, i + 1, base);
            const uint32_t c = pad == 1 ? sextet(text, i + 2, base) : 0;
            const uint32_t v = (a << 18) | (b << 12) | (c << 6);
            const uint32_t leftover = pad == 2 ? (b & 0x0F) : (c & 0x03);
            if (leftover != 0) refuse("non-zero bits before the padding", base + i + (pad == 2 ? 1 : 2));
            *o++ = static_cast<unsigned char>(v >> 16);
            if (pad == 1) *o++ = static_cast<unsigned char>(v >> 8);
        }
    } catch (...) {
        out.resize(start);
        throw;
    }
}

}  // namespace

char* base64EncodeTo(const void* data, std::size_t size, char* o) {
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, PairTable[v >> 12].data(), 2);
        std::memcpy(o + 2, PairTable[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0u);
        *o++ = Alphabet[v >> 18];
        *o++ = Alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return o;
}

std::string base64Encode(const void* data, std::size_t size) {
    std::string out(base64EncodedLength(size), '\0');
    base64EncodeTo(data, size, out.data());
    return out;
}

std::string base64Encode(std::string_view bytes) { return base64Encode(bytes.data(), bytes.size()); }

void base64DecodeAppend(std::string_view text, std::string& out) {
    checkLength(text.size());
    decodeAppend(text, 0, true, out);
}

void base64DecodeInBlocks(std::string_view text, std::size_t blockSize, std::string& block,
                          const std::function<void(std::string_view)>& sink) {
    checkLength(text.size());
    const std::size_t step = std::max<std::size_t>(blockSize / 3, 1) * 4;  // characters per block
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::string_view part = text.substr(at, step);
        block.clear();
        decodeAppend(part, at, at + part.size() == text.size(), block);
        sink(block);
    }
}

std::string base64Decode(std::string_view text) {
    std::string out;
    base64DecodeAppend(text, out);
    return out;
}

}  // namespace VormUtil
