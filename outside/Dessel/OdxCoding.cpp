/*
 * Converts between OTX values and the bytes of a diagnostic message. On the way out, text from the
 * document becomes a value, the value becomes bytes of the coded type, and these are placed in the
 * growing message; on the way in, bytes are sliced from the response and turned back into a value.
 * The functions share no state and report unfit input by std::runtime_error. Numeric types must be
 * 1 to 8 bytes long, which the ODX reader ensures, because the shifts here work on 64 bits.
 */
#include "outside/Dessel/OdxCoding.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/text/Hex.h"

namespace Dessel {

namespace {

bool numeric(const CodedType& type) {
    return type.base == CodedType::Base::Unsigned || type.base == CodedType::Base::Signed;
}

// Byte field text: hexadecimal digits, blanks between them allowed, after an optional "0x".
Bytes hexBytes(const std::string& text) {
    // Blanks go first, so the prefix is found wherever they stand: "0x 12 AB" becomes "12AB" and
    // then two bytes.
    std::string digits;
    for (const char c : text)
        if (c != ' ') digits += c;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
    std::optional<Bytes> bytes = vorm::text::hexBytes(digits);
    if (!bytes) throw std::runtime_error("\"" + text + "\" is no hexadecimal byte text");
    return std::move(*bytes);
}

}  // namespace

COtxValue valueFromText(const CodedType& type, const std::string& text) {
    if (numeric(type)) {
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars stops at the first character it cannot use, so the end must be compared too:
        // "12a" would otherwise pass as 12. A leading minus is accepted; a plus sign, a blank or a
        // hex prefix is not.
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            throw std::runtime_error("\"" + text + "\" is no decimal number");
        return COtxInt(value);
    }
    if (type.base == CodedType::Base::ByteField) return COtxByteField(hexBytes(text));
    return COtxString(text);
}

Bytes encodeValue(const CodedType& type, const COtxValue& value) {
    Bytes bytes;
    if (numeric(type)) {
        if (value.Type() != OTX::IntegerType) throw std::runtime_error("an Integer is needed");
        const long long number = value.Int();
        const std::size_t bits = type.byteLength * 8;
        if (type.base == CodedType::Base::Unsigned) {
            // Whatever remains after shifting out the available bits does not fit: for one byte,
            // 255 >> 8 is 0 and passes, 256 >> 8 is 1 and fails. The 64-bit case is left out
            // because a shift by the full width is undefined.
            if (number < 0 || (bits < 64 && static_cast<unsigned long long>(number) >> bits))
                throw std::runtime_error(std::to_string(number) + " does not fit " + std::to_string(bits) +
                                         " bits unsigned");
        } else if (bits < 64) {
            // One byte gives the limit 128, hence the range -128 to 127.
            const long long limit = 1LL << (bits - 1);
            if (number < -limit || number >= limit)
                throw std::runtime_error(std::to_string(number) + " does not fit " + std::to_string(bits) +
                                         " bits signed");
        }
        // The conversion yields the two's complement pattern, so -2 in two bytes becomes FF FE
        // with the high byte first.
        const auto raw = static_cast<unsigned long long>(number);
        for (std::size_t i = 0; i < type.byteLength; ++i) {
            // For 0x1234 in two bytes the shifts are 8 then 0, giving 12 34, or 0 then 8 with the
            // low byte first, giving 34 12.
            const std::size_t shift = type.highLowByteOrder ? (type.byteLength - 1 - i) * 8 : i * 8;
            bytes.push_back(static_cast<uint8_t>(raw >> shift));
        }
        return bytes;
    }
    if (type.base == CodedType::Base::ByteField) {
        if (value.Type() != OTX::ByteFieldType) throw std::runtime_error("a ByteField is needed");
        bytes = value.ByteField();
    } else {
        if (value.Type() != OTX::StringType) throw std::runtime_error("a String is needed");
        bytes.assign(value.String().begin(), value.String().end());
    }
    // Fixed-length texts and byte fields are neither padded nor cut. An open-ended type accepts
    // any length, including none.
    if (!type.toEnd && bytes.size() != type.byteLength)
        throw std::runtime_error(std::to_string(bytes.size()) + " bytes where " + std::to_string(type.byteLength) +
                                 " are coded");
    return bytes;
}

void place(Bytes& message, std::size_t position, const Bytes& bytes) {
    // The position is tested first so that the subtraction cannot wrap; the sum below is then
    // known to be in range.
    if (position > message.max_size() || bytes.size() > message.max_size() - position)
        throw std::runtime_error("byte position " + std::to_string(position) + " lies beyond any message");
    // The message only grows, and gaps are filled with zeros: two bytes placed at 3 in a one-byte
    // message make it five long, with bytes 1 and 2 zero.
    if (message.size() < position + bytes.size()) message.resize(position + bytes.size());
    std::copy(bytes.begin(), bytes.end(), message.begin() + static_cast<std::ptrdiff_t>(position));
}

Bytes slice(const Bytes& message, std::size_t position, const CodedType& type) {
    if (type.toEnd) {
        // A position exactly at the end is valid and yields an empty field.
        if (position > message.size())
            throw std::runtime_error("the message ends before byte " + std::to_string(position));
        return Bytes(message.begin() + static_cast<std::ptrdiff_t>(position), message.end());
    }
    if (position > message.size() || type.byteLength > message.size() - position) {
        // Needed only for the error text; the sum is capped so that a huge position does not wrap
        // to a small, misleading number.
        const std::size_t end = position > SIZE_MAX - type.byteLength ? SIZE_MAX : position + type.byteLength;
        throw std::runtime_error("the message ends before byte " + std::to_string(end));
    }
    const auto begin = message.begin() + static_cast<std::ptrdiff_t>(position);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(type.byteLength));
}

COtxValue decodeValue(const CodedType& type, const Bytes& bytes) {
    switch (type.base) {
        case CodedType::Base::Unsigned:
        case CodedType::Base::Signed: {
            unsigned long long raw = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Takes the most significant byte first in either order: 34 12 with the low byte
                // first is read as 12, then 34, giving 0x1234.
                const uint8_t byte = type.highLowByteOrder ? bytes[i] : bytes[bytes.size() - 1 - i];
                raw = (raw << 8) | byte;
            }
            const std::size_t bits = bytes.size() * 8;
            // The single byte FE gives raw 254 with bit 7 set; filling the bits from 8 upwards
            // makes it -2. Zero and 64 bits are excluded, as their shifts would be undefined.
            if (type.base == CodedType::Base::Signed && bits < 64 && bits > 0 && (raw >> (bits - 1)) & 1)
                raw |= ~0ULL << bits;  // sign extension
            return COtxInt(static_cast<long long>(raw));
        }
        case CodedType::Base::Ascii:
        case CodedType::Base::Utf8:
            return COtxString(std::string(bytes.begin(), bytes.end()));
        case CodedType::Base::ByteField:
            break;
    }
    return COtxByteField(bytes);
}

}  // namespace Dessel
