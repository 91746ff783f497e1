#pragma once
// Text helpers of the trace: printf formatting into a string of any length, client texts made
// safe for one trace line, and pointers at full width.
#include <string>

namespace zorvpdu {

// printf-style formatting without a fixed buffer.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A client's text for a trace line: "NULL" for a null pointer; CR and LF written as \r and \n, so
// that the text never breaks the line.
std::string clientText(const char* text);

// A pointer as "0x" and all of its hexadecimal digits (16 on a 64-bit build), upper case.
std::string pointerText(const void* pointer);

}  // namespace zorvpdu
