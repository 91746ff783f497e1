// The readers of the VCI runtime's records on arbitrary bytes: each answers or fails with
// RecordDoesNotFit, and none reads outside the buffer (the buffer is an exact-size heap block,
// so the address sanitizer sees any read past it).
//
// Input: byte 0 selects the reader (low 3 bits); the rest is the buffer. Every aligned 8-byte
// word of the form 0xFFFF0000'0000XXXX (XXXX below the buffer size) becomes the address of
// offset XXXX in the buffer, so inputs can point inside themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "KydExtension/NurvRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0] & 7;
    const std::size_t length = size - 1;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length ? length : 1]);
    if (length) std::memcpy(buffer.get(), data + 1, length);
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, buffer.get() + at, 8);
        if ((word >> 48) == 0xFFFF && (word & 0xFFFF'FFFF'FFFFull) < length) {
            const unsigned char* address = buffer.get() + (word & 0xFFFF'FFFF'FFFFull);
            std::memcpy(buffer.get() + at, &address, 8);
        }
    }
    const unsigned char* bytes = length ? buffer.get() : nullptr;
    try {
        switch (selector) {
            case 0:
                kyd::ReadModuleIds(bytes, length);
                break;
            case 1:
                kyd::ReadPcApps(bytes, length);
                break;
            case 2:
                kyd::ReadVciApps(bytes, length);
                break;
            case 3:
                kyd::ReadVersionBlock(bytes, length);
                break;
            case 4:
                kyd::ReadModuleInfo(bytes, length);
                break;
            default:
                kyd::FormatDateText(std::string(reinterpret_cast<const char*>(data + 1), length));
                break;
        }
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != kyd::RecordDoesNotFit) __builtin_trap();
    } catch (const std::invalid_argument&) {
        if (selector < 5) __builtin_trap();
    } catch (const std::out_of_range&) {
        if (selector < 5) __builtin_trap();
    }
    return 0;
}
