#pragma once
// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks. Decoding is strict:
// the length is a multiple of 4, "=" appears only as the last one or two characters, the bits
// that padding leaves over are zero, and no other byte (whitespace included) is accepted.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace VormUtil {

// A text that is not base64; what() tells what is wrong and at which offset.
class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string base64Encode(const void* data, std::size_t size);
std::string base64Encode(std::string_view bytes);
// Writes the encoding of size bytes to out, which has room for base64EncodedLength(size)
// characters; returns the end of what was written.
char* base64EncodeTo(const void* data, std::size_t size, char* out);

// The bytes of text; throws Base64Error for anything but canonical padded base64.
std::string base64Decode(std::string_view text);
// Appends the bytes of text to out; out is unchanged when text is refused.
void base64DecodeAppend(std::string_view text, std::string& out);

// Decodes text a block of at most blockSize bytes at a time into block (reused; its capacity
// stays) and hands each block to sink. Refuses what base64Decode refuses, with the same text:
// the length before any block, anything else when its block is reached, after sink had the
// blocks before it.
void base64DecodeInBlocks(std::string_view text, std::size_t blockSize, std::string& block,
                          const std::function<void(std::string_view)>& sink);

// Length of the encoding of size bytes.
constexpr std::size_t base64EncodedLength(std::size_t size) { return (size + 2) / 3 * 4; }

}  // namespace VormUtil
