/*
 * Turns typed text into integers of a chosen width. readByteList splits the text and passes each
 * part to readTypedNumber at 8 bits, stopping at the first part it refuses.
 */
#include "testapp/TypedNumber.h"

#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestrin {

std::optional<uint32_t> readTypedNumber(const QString& text, int bits) {
    if (bits < 1 || bits > 32) return std::nullopt;
    const std::string token = text.toStdString();
    // strto* would skip leading white space and accept a sign after it; the token is taken whole.
    if (token.empty() || std::isspace(static_cast<unsigned char>(token[0]))) return std::nullopt;
    const bool negative = token[0] == '-';
    const std::size_t digits = (token[0] == '-' || token[0] == '+') ? 1 : 0;
    // A digit must follow the sign, so "-", "+-5" and "x1" stop before strto* sees them.
    if (digits >= token.size() || !std::isdigit(static_cast<unsigned char>(token[digits]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // The shift is done in 64 bits, so 32 bits gives 0xFFFFFFFF without overflow.
    const uint64_t mask = (1ull << bits) - 1;
    if (negative) {
        const long long value = std::strtoll(token.c_str(), &end, 0);
        if (errno == ERANGE || *end != '\0') return std::nullopt;
        // At 8 bits the floor is -128: "-129" is refused, while "-1" passes and is masked to 0xFF
        // below.
        if (value < -(1ll << (bits - 1))) return std::nullopt;
        return static_cast<uint32_t>(static_cast<uint64_t>(value) & mask);
    }
    const unsigned long long value = std::strtoull(token.c_str(), &end, 0);
    // "0x" ends here: the conversion stops at the "x", so *end is not the terminator.
    if (errno == ERANGE || *end != '\0' || value > mask) return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool readByteList(const QString& text, std::vector<uint8_t>& bytes, QString* badToken) {
    for (const QString& part : text.split(QChar(' '), Qt::SkipEmptyParts)) {
        const auto value = readTypedNumber(part, 8);
        if (!value) {
            if (badToken) *badToken = part;
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(*value));
    }
    return true;
}

}  // namespace kestrin
