#pragma once
// Hexadecimal dump of byte buffers for log messages. Each row of 16 bytes is
// "\n| OOOO | XX XX ... | cccccccccccccccc |": the offset in at least 4 upper-case hex digits,
// three blanks for each column past the data, printable bytes as themselves and others as ".".
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class CHex {
public:
    // A null pointer logs "Pointer NULL, Len: <length>" (WARN, GENERAL) and dumps nothing.
    CHex(const uint8_t* data, unsigned long length);
    // Each buffer in list order, each numbered from offset 0; a null pointer with a non-zero
    // length logs as above and is skipped.
    explicit CHex(const std::vector<std::pair<uint32_t, const uint8_t*>>& buffers);

    void Write(std::ostream& out) const { out << text_; }
    const std::string& str() const { return text_; }

private:
    void Append(const uint8_t* data, unsigned long length);
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const CHex& hex);
