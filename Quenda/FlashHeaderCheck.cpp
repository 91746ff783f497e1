/*
 * Compares the five reference bytes in a file's header with a reference taken from a file name.
 * The kind byte in the header chooses the form. For a character kind the bytes are text and are
 * held against the target's own name. For other kinds each byte packs two digits, held against
 * those that referenceDigits takes from the ciphered path.
 */
#include "Quenda/FlashHeaderCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Quenda/FileIo.h"
#include "platform/env/Environment.h"
#include "platform/fd/UniqueFd.h"
#include "platform/text/Ascii.h"

namespace quenda {
namespace {

constexpr int Match = 0;
constexpr int Mismatch = 34;
constexpr size_t HeaderSize = 37;
constexpr size_t ReferenceAt = 3;
constexpr size_t ReferenceSize = 5;
constexpr size_t KindAt = 26;

std::string fileName(std::string_view path) {
    std::string normal = vorm::platform::normalisePath(path);
    const auto slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

bool isCharacterKind(unsigned char kind) {
    return kind == 0x80 || kind == 0x81 || kind == 0x82 || kind == 0x83 || kind == 0x88;
}

bool allBytes(const unsigned char* p, unsigned char value) {
    return std::all_of(p, p + ReferenceSize, [value](unsigned char c) { return c == value; });
}

// Reads the header; false when the file cannot be opened or is shorter.
bool readHeader(const char* path, uint8_t (&header)[HeaderSize]) {
    vorm::platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && readFull(fd.get(), header, HeaderSize) == static_cast<ssize_t>(HeaderSize);
}

}  // namespace

std::optional<ReferenceDigits> referenceDigits(std::string_view cipheredPath) {
    ReferenceDigits digits{};
    size_t count = 0;
    for (char c : fileName(cipheredPath)) {
        if (c == '.') continue;
        digits[count++] = c - '0';
        if (count == digits.size()) return digits;
    }
    return std::nullopt;
}

int checkFlashFileHeader(const char* targetPath, const std::optional<ReferenceDigits>& digits) {
    uint8_t header[HeaderSize];
    // A target that is missing, unreadable or shorter than 37 bytes counts as a match, so Match
    // alone does not prove that a header was read.
    if (!targetPath || !readHeader(targetPath, header)) return Match;
    const unsigned char* reference = header + ReferenceAt;
    // A reference filled with one of these values is not compared with any name.
    if (allBytes(reference, 0) || allBytes(reference, '0') || allBytes(reference, 0xFF)) return Match;

    if (isCharacterKind(header[KindAt])) {
        std::string name = fileName(targetPath);
        name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
        // Guarantees that the five characters from index 5 exist for the comparison below.
        if (name.size() < 10) return Mismatch;
        const std::string_view expected(reinterpret_cast<const char*>(reference), ReferenceSize);
        // With the dots gone, "ABCDE123.45X" becomes "ABCDE12345X" and "12345" is compared.
        return vorm::text::equalsNoCase(std::string_view(name).substr(5, ReferenceSize), expected) ? Match : Mismatch;
    }
    if (!digits) return Mismatch;
    for (size_t i = 0; i < ReferenceSize; ++i) {
        // The high half comes first: byte 0x47 at index 0 needs digits 4 and 7.
        if ((*digits)[2 * i] != reference[i] >> 4 || (*digits)[2 * i + 1] != (reference[i] & 0x0F)) return Mismatch;
    }
    return Match;
}

}  // namespace quenda
