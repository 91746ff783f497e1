#pragma once
// The reader of typed numbers of the test application's dialogs: one token in C notation
// (optional sign, "0x" hexadecimal, a leading 0 for octal, else decimal), taken whole, and kept
// only when it fits n bits read as unsigned or as signed (-2^(n-1) to 2^n - 1). A value is
// never cut or read from a prefix: "300" does not fit 8 bits, "12ab" is no number.
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

// The n low bits (n from 1 to 32) of the number that text holds, or nothing.
std::optional<uint32_t> readTypedNumber(const QString& text, int bits);

// A byte list: parts split at blanks (0x20 only, empty parts dropped), each read at 8 bits
// ("-1" gives 0xFF). On the first part that is no byte, that part is returned in badToken and
// the result is false; the bytes before it stay in bytes. An empty text gives no bytes.
bool readByteList(const QString& text, std::vector<uint8_t>& bytes, QString* badToken = nullptr);

}  // namespace kestrin
