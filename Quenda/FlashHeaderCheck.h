#pragma once
// The check of an unpacked flashware file's header against the name of the stored file. The
// header is the file's first 37 bytes: bytes 3 to 7 hold the reference, byte 26 its kind (0x80,
// 0x81, 0x82, 0x83, 0x88: five characters; else ten BCD digits, high half first). Names are the
// part of a path after its last "/" or "\".
#include <array>
#include <optional>
#include <string_view>

namespace quenda {

using ReferenceDigits = std::array<int, 10>;

// The first ten characters of the ciphered file's name that are not ".", each as its code minus
// the code of "0"; nullopt when the name has fewer.
std::optional<ReferenceDigits> referenceDigits(std::string_view cipheredPath);

// 0 when the header matches (or cannot be read, or is shorter than 37 bytes, or its reference is
// five zero bytes, five "0" or five 0xFF bytes), else 34. BCD references are compared with
// digits (no digits never match); five-character references with characters 6 to 10 of the
// target's name with dots removed, letters without case (a shorter name never matches).
int checkFlashFileHeader(const char* targetPath, const std::optional<ReferenceDigits>& digits);

}  // namespace quenda
