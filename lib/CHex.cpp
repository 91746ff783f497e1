/*
 * Builds the dump text once, in the constructors, and keeps it for later output. Both constructors
 * sort out null pointers before calling Append, which adds rows to the text collected so far; the
 * stream operator only writes the finished text.
 */
#include "lib/CHex.h"

#include <cctype>
#include <cstdio>

#include "lib/CLog.h"

CHex::CHex(const uint8_t* data, unsigned long length) {
    if (!data) {
        CLOG(CLog::WARN, CLog::GENERAL) << "Pointer NULL, Len: " << length;
        return;
    }
    Append(data, length);
}

CHex::CHex(const std::vector<std::pair<uint32_t, const uint8_t*>>& buffers) {
    for (const auto& [length, data] : buffers) {
        if (!data) {
            if (length != 0) {
                CLOG(CLog::WARN, CLog::GENERAL) << "Pointer NULL, Len: " << length;
            }
            continue;
        }
        Append(data, length);
    }
}

// Requires a non-null data pointer unless length is 0, which adds no row. For 18 bytes it adds
// rows 0000 and 0010, the second padded by 14 blank columns so that the text column stays aligned.
void CHex::Append(const uint8_t* data, unsigned long length) {
    char cell[24];
    for (unsigned long offset = 0; offset < length; offset += 16) {
        std::snprintf(cell, sizeof cell, "%04lX", offset);
        std::string row = "\n| ";
        row += cell;
        row += " | ";
        for (unsigned long i = offset; i < offset + 16; ++i) {
            if (i < length) {
                std::snprintf(cell, sizeof cell, "%02hhX ", data[i]);
                row += cell;
            } else {
                row += "   ";
            }
        }
        row += " | ";
        for (unsigned long i = offset; i < offset + 16; ++i) {
            if (i >= length)
                row += ' ';
            else
                row += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
        }
        row += " |";
        text_ += row;
    }
}

std::ostream& operator<<(std::ostream& out, const CHex& hex) {
    hex.Write(out);
    return out;
}
